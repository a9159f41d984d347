#!/usr/bin/env bash
# The Windows build's own steps, from any folder, one case per call (lib.sh
# says how): build.sh --list | CASE
# CMAKE names cmake, WINDRES the resource compiler, RESOURCE_SCRIPT the
# build's resource script and RESOURCE_RULE the script that compiles it;
# SOURCE_DIR the source tree, TOOLCHAIN_FILE, GENERATOR and BUILD_TYPE how
# this build was configured.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

begin_case() {
  : "${CMAKE:?}" "${WINDRES:?}" "${RESOURCE_SCRIPT:?}" "${RESOURCE_RULE:?}"
}

# compile_resources FOLDER: the build's resource step on a copy of its
# script in FOLDER, into FOLDER/test.res, with its messages in
# FOLDER/windres.log.
compile_resources() {
  # Written by the shell, with no process of its own: the case does it
  # for some 300 folders.
  local script
  IFS= read -r -d '' script <"$RESOURCE_SCRIPT" || :
  printf '%s' "$script" >"$1/test.rc"
  "$CMAKE" -DWINDRES="$WINDRES" -DSOURCE="$1/test.rc" -DOBJECT="$1/test.res" \
    -P "$RESOURCE_RULE" >"$1/windres.log" 2>&1
}

# The resource step gives the same bytes from a folder of every length, with
# a space and what a shell would take apart in its name: the script's full
# path from 40 bytes to 330, each length once, and then up to nearly the
# longest path the file system takes, in folders of 200 bytes. The lengths
# are tried side by side, each in a folder of its own.
case_resource_step() {
  mkdir plain
  compile_resources "$work/plain" || fail "plain folder: $(cat plain/windres.log)"
  # Lengths in bytes.
  local LC_ALL=C
  local name="a b\$'&(ü)" long_name length folder padding at_once
  long_name=$(printf "%0200d" 0)
  at_once=$(nproc 2>/dev/null || echo 4)
  local lengths=() tried=() folders=() failed=() started=0
  mapfile -t lengths < <(seq 40 330; seq 500 500 3500)
  for length in "${lengths[@]}"; do
    folder=$work/$name
    # The folder's path is the script's, less "/test.rc".
    while [ $((${#folder} + 8 + 201)) -le "$length" ]; do
      folder=$folder/$long_name
    done
    padding=$((length - 8 - ${#folder} - 1))
    [ "$padding" -ge 1 ] || continue
    printf -v padding "%0${padding}d" 0
    folders+=("$folder/$padding")
    tried+=("$length $folder/$padding")
  done
  mkdir -p "${folders[@]}"
  for length in "${tried[@]}"; do
    folder=${length#* }
    # At most at_once at a time: each that ends lets the next one start.
    [ "$started" -lt "$at_once" ] || wait -n || :
    started=$((started + 1))
    { compile_resources "$folder" || echo "${length%% *}" >"$folder/failed"; } &
  done
  wait
  # The bytes of them all, from one process: a cmp for each is 300 more.
  local -A sum_of=()
  local sum file
  while read -r sum file; do
    sum_of[$file]=$sum
  done < <(sha256sum plain/test.res "${folders[@]/%//test.res}" 2>/dev/null)
  local first_failure=''
  for length in "${tried[@]}"; do
    folder=${length#* }
    [ -e "$folder/failed" ] || [ "${sum_of[$folder/test.res]-}" != "${sum_of[plain/test.res]}" ] ||
      continue
    failed+=("${length%% *}")
    [ -n "$first_failure" ] || first_failure=$(cat "$folder/windres.log")
  done
  expect "the resource step was tried at no length" [ ${#tried[@]} -gt 100 ]
  expect "the resource step failed, or gave other bytes, at these lengths of the script's path: ${failed[*]}: $first_failure" \
    [ ${#failed[@]} -eq 0 ]
}

# An edit of the manifest alone rebuilds test.exe, which then holds it.
case_manifest_edit_rebuilds() {
  : "${SOURCE_DIR:?}" "${TOOLCHAIN_FILE:?}" "${GENERATOR:?}" "${BUILD_TYPE:?}"
  copy_source source --exclude=./.git
  local toolchain=$TOOLCHAIN_FILE
  case $toolchain in
    "$SOURCE_DIR"/*) toolchain=$work/source/${toolchain#"$SOURCE_DIR"/} ;;
  esac
  "$CMAKE" -S source -B build -G "$GENERATOR" -DBUILD_TESTING=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
    >build.log 2>&1 || fail "configure: $(cat build.log)"
  "$CMAKE" --build build >>build.log 2>&1 || fail "build: $(cat build.log)"
  sed -i 's|^<assembly |<!-- edited after the build --><assembly |' \
    source/windows/test.manifest
  expect "the manifest was not edited" \
    grep -qF 'edited after the build' source/windows/test.manifest
  "$CMAKE" --build build >>build.log 2>&1 || fail "rebuild: $(cat build.log)"
  expect "test.exe does not hold the edited manifest" \
    grep -qaF 'edited after the build' build/bin/test.exe
}

main "$@"
