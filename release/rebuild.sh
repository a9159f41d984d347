#!/usr/bin/env bash
# The part of a release's check that runs the commit's code: its configure,
# build and packaging, run where verify.sh puts it (in bubblewrap's sandbox,
# which shows it nothing but the system's programs, the commit's checkout
# and the received files, all read-only, and WORK, a folder of bounded size
# that goes with the sandbox). What it hands back it writes on its standard
# output, and nothing else does: a line "NAME SIZE" and then SIZE bytes, for
# each of the files that verify.sh takes (take_results there reads them,
# each within a bound of its own).
#
#   rebuild.sh WORK CHECKOUT RECEIVED PROGRAM BUILD-TYPE SOURCE-ADDRESS \
#     EPOCH PATH SANDBOXED
#
# It hands back: statuses (a line "STAGE STATUS" for each stage run, in
# order), each stage's last lines (configure, build, package), the rebuilt
# PROGRAM, the zip that the commit's packaging made again and its name, and
# the kilobytes left free in WORK.
set -u
work=$1 checkout=$2 received=$3 program=$4 build_type=$5 address=$6 epoch=$7
path=$8 sandboxed=$9

cd "$work" || exit 1
mkdir home tmp logs package
# What it hands back of its own is kept here, not in WORK, which the
# commit's code may have filled.
statuses=''
source=$work/source build=$work/source/build/windows-x64
cp -R -- "$checkout" "$source" || exit 1
environment=(env -i "PATH=$path" "HOME=$work/home" "TMPDIR=$work/tmp" LANG=C.UTF-8
  ${epoch:+"SOURCE_DATE_EPOCH=$epoch"})

# stage NAME COMMAND...: COMMAND run with the environment above, its output
# in logs/NAME, its status in statuses; the stage's own status.
stage() {
  local name=$1 status=0
  shift
  "${environment[@]}" "$@" >"logs/$name" 2>&1 </dev/null || status=$?
  statuses+="$name $status"$'\n'
  return "$status"
}

# The commit's own preset, with the build type BUILDINFO.txt names, and the
# address of the source that README.txt gives; then its release script in
# the mode that makes the zip again around the received signature (CPack's,
# in commits before release/make-release.cmake).
if [ -f "$source/release/make-release.cmake" ]; then
  make_again=(cmake -DBUILD="$build" -DOUT="$work/package"
    -DCOMPARE_WITH="$received" -P "$source/release/make-release.cmake")
else
  make_again=(cpack --config "$build/CPackConfig.cmake" -B "$work/package"
    -D CPACK_RELEASE_COMPARE_WITH="$received")
fi
stage configure cmake -S "$source" --preset windows-x64 \
  -DCMAKE_BUILD_TYPE="$build_type" -DBUILD_TESTING=OFF \
  -DRELEASE_SOURCE_ADDRESS="$address" &&
  stage build cmake --build "$build" &&
  stage package "${make_again[@]}"

# Whatever the commit left running ends here, before anything is handed
# back: in the sandbox's own process namespace, every process but this one
# and the namespace's first (in a shell run unconfined, that would be all
# of the receiver's).
[ "$sandboxed" != yes ] || kill -KILL -1 2>/dev/null

# hand NAME FILE: FILE handed back as NAME, where it is a regular file;
# hand_text NAME TEXT: TEXT handed back as NAME.
hand() {
  [ -f "$2" ] && [ ! -L "$2" ] || return 0
  printf '%s %s\n' "$1" "$(stat -c %s -- "$2")"
  cat -- "$2"
}
hand_text() {
  local LC_ALL=C
  printf '%s %s\n%s' "$1" "${#2}" "$2"
}
hand_text statuses "$statuses"
for name in configure build package; do
  [ ! -f "logs/$name" ] || hand_text "$name.log" "$(tail -n 20 -- "logs/$name")"
done
hand_text free "$(df -Pk -- "$work" 2>/dev/null | awk 'NR == 2 { print $4 }')"
hand program "$build/bin/$program"
zips=("$work"/package/*.zip)
if [ -f "${zips[0]}" ]; then
  hand_text zip-name "${zips[0]##*/}"
  hand zip "${zips[0]}"
fi
exit 0
