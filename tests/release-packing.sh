#!/usr/bin/env bash
# The release as the package preset makes it: its files and BUILDINFO.txt,
# in each way a packager builds, the times its entries may have, the exe it
# takes, a full disk, and second builds of the same source. One case per
# call: release-packing.sh --list | CASE (release-lib.sh says what the
# cases are handed).
# shellcheck source=release-lib.sh
source "$(dirname "$0")/release-lib.sh"

# What the zip holds: one folder with test.exe, the very file the other cases
# ran, and the two texts, CRLF-ended; a checksum beside it that sha256sum
# takes, and nothing else; README.txt saying what the release has and where
# its source is, and BUILDINFO.txt naming the commit whose time the entries
# have.
case_zip() {
  make_zip "$BUILD_DIR" zip
  expect "the checksum file does not check out" \
    env -C zip sha256sum --check --strict --quiet "$RELEASE_NAME.zip.sha256"
  (cd zip && LC_ALL=C ls -A) >files
  expect_bytes files "$RELEASE_NAME.zip\n$RELEASE_NAME.zip.sha256\n"
  expect_seeing zip.log "the release lists a signature to publish that it did not make" \
    not grep -qF "  $RELEASE_NAME.zip.sha256.asc" zip.log
  # It ends saying what it made, and that it is not signed, and how to sign.
  local said
  for said in "  $RELEASE_NAME.zip" "  $RELEASE_NAME.zip.sha256" \
    "test.exe is not signed: SIGN_PKCS12 and SIGN_PKCS12_PASSWORD_FILE sign it (docs/releasing.md says how)" \
    "The checksum is not signed: SIGN_GPG_KEY signs it."; do
    expect_seeing zip.log "the release did not end saying: $said" grep -qF -- "$said" zip.log
  done

  expect_modes zip
  unpack zip
  local folder=zip/unpacked/$RELEASE_NAME
  expect "the zip's test.exe is not the one the suite tested" \
    cmp -s "$PROGRAM" "$folder/test.exe"

  local text
  for text in README.txt BUILDINFO.txt; do
    expect "$text has a line that does not end in CR LF" \
      not grep -q $'[^\r]$\|^$' "$folder/$text"
  done
  tr -d '\r' <"$folder/README.txt" >readme
  local address="Whoever made this copy did not say where its source is: ask them."
  [ -z "$SOURCE_ADDRESS" ] || address="Its source is at $SOURCE_ADDRESS"
  local said
  for said in "FUCK YOU, UPX!" "test $VERSION, for 64-bit Windows" "$address" \
    "BUILDINFO.txt" "sha256sum -c $RELEASE_NAME.zip.sha256"; do
    expect "README.txt does not say: $said" grep -qF -- "$said" readme
  done
  expect "README.txt speaks of a signature the release does not have" \
    not grep -qE 'Authenticode|osslsigncode|OpenPGP|\.asc' readme
  expect "README.txt does not say that test.exe is not signed" \
    grep -qxF "test.exe carries no signature." readme

  local commit tree time
  source_commit
  expect_buildinfo "$folder" "$commit" "$tree" "$time"
  expect_tools "$folder/BUILDINFO.txt"

  # BUILDINFO.txt's fields, which stay from release to release, in their
  # order; they are those that the format's file states, where the writer
  # and the readers take them from, and so are the files.
  tr -d '\r' <"$folder/BUILDINFO.txt" | cut -d: -f1 >fields
  expect_bytes fields 'Format\nRelease\nCommit\nTree\nSource-Address\nBuild-Type
Debian\nCMake\nCompiler\nBinutils\nMinGW-w64\nGenerator\nZip-Normalizer
Entries-Time\nEntries-Time-UTC
Entries-Time-From\nAuthenticode-Signer\nAuthenticode-Subject\nOpenPGP-Key
Authenticode-Timestamp\n'
  printf '%s\n' "${format_fields[@]}" >declared
  expect_same declared fields
  local entry
  for entry in "${format_entries[@]}"; do
    expect "the format's $entry is not in the zip" test -f "$folder/$entry"
  done
  expect "the format's checksum is not beside the zip" test -f \
    "zip/$RELEASE_NAME.zip$(sed -n 's/^checksum_suffix //p' "$format_file")"
}

# With the address of the source set, as the publisher sets it, README.txt
# gives it as it was given, byte for byte, where it says where the source is
# and in the command that clones it: what a shell or CMake would read as
# code in it too. One with a line break is refused at the configure, naming
# it; a release with none is made, its summary saying so.
# shellcheck disable=SC2016,SC2034 # the addresses are to hold the $
{
  source_address__plain=("https://example.org/the test's source.git")
  source_address__cmake_and_shell_code=('https://example.invalid/a;b/$ENV{HOME}/${x}/"q"/back\slash/@zip@')
  source_address__line_break=($'https://example.invalid/a\nb')
  source_address__none=('')
}

case_source_address() {
  local -n row=source_address__$1
  local address=${row[0]}
  copy_source source
  if [[ $address == *$'\n'* ]]; then
    expect "an address with a line break was taken" \
      not "$CMAKE" -S source -B build -G "$GENERATOR" \
      -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DBUILD_TESTING=OFF \
      -DRELEASE_SOURCE_ADDRESS="$address" >build.log 2>&1
    expect_seeing build.log "the configure did not say why" \
      grep -qF "RELEASE_SOURCE_ADDRESS holds a line break" build.log
    return
  fi
  second_build source build -DRELEASE_SOURCE_ADDRESS="$address"
  make_zip build zip
  if [ -z "$address" ]; then
    # Made, and the publisher told what it lacks.
    expect_seeing zip.log "the release did not say that it names no source address" \
      grep -qF "No source address was given (RELEASE_SOURCE_ADDRESS): README.txt says so" \
      <(tr -s ' \n' ' ' <zip.log)
    return
  fi
  unpack zip
  tr -d '\r' <"zip/unpacked/$RELEASE_NAME/README.txt" >readme
  local said
  for said in "Its source is at $address" "git clone $address source"; do
    expect_seeing readme "README.txt does not say: $said" grep -qxF -- "$said" \
      <(sed 's/^ *//' readme)
  done
}

# A test.exe built and tested with a change, the change then taken back,
# the release then made alone: refused, as the tree no longer is what
# test.exe was built from; built again, it is released.
case_built_before_a_change_was_taken_back() {
  local commit commit_time
  make_checkout source
  printf 'int changed = 1;\n' >>source/test.cpp
  # Its own stand-in suite, which passed the changed test.exe.
  copy_stand_in_suite suite
  local stand_in_suite=$work/suite record hash
  second_build source build
  hash=$(sha256sum <build/bin/test.exe | cut -d' ' -f1)
  for record in "suite/$VERDICTS"/*; do
    echo "$hash" >"$record"
  done
  git -C source checkout -q -- test.cpp
  expect "a release was made of a test.exe of other sources" not pack build zip
  expect_seeing zip.log "the refusal did not say why" grep -qF \
    "was not built from the source as $work/source holds it now: it has changed since the last build" \
    <(tr -s ' \n' ' ' <zip.log)
  expect_no_release zip
  # Built again, as the tree is, and tested again.
  "$CMAKE" --build build >>build.log 2>&1 || fail "build: $(cat build.log)"
  hash=$(sha256sum <build/bin/test.exe | cut -d' ' -f1)
  for record in "suite/$VERDICTS"/*; do
    echo "$hash" >"$record"
  done
  make_zip build zip
}

# A commit tagged with another version than the one released: made, and
# the summary names the tag; its own version's tag is no matter.
case_tagged_with_another_version() {
  local commit commit_time
  make_checkout source
  git -C source tag v9.9.9
  git -C source tag "v$VERSION"
  second_build source build
  make_zip build zip
  expect_seeing zip.log "the release did not name the other version's tag" \
    grep -qF "The commit is tagged v9.9.9, which names another version than this release's, $VERSION" \
    <(tr -s ' \n' ' ' <zip.log)
  expect_seeing zip.log "the release named its own version's tag" \
    not grep -qF "tagged v$VERSION," <(tr -s ' \n' ' ' <zip.log)
}

# An install is the program and a README.txt that speaks of nothing that a
# release alone has.
case_installed() {
  "$CMAKE" --install "$BUILD_DIR" --prefix "$work/installed" >install.log 2>&1 ||
    fail "install: $(cat install.log)"
  (cd installed && LC_ALL=C ls -A) >files
  expect_bytes files "README.txt\ntest.exe\n"
  expect "the installed test.exe is not the one the suite tested" \
    cmp -s "$PROGRAM" installed/test.exe
  expect "the installed README.txt speaks of what only a release has" \
    not grep -qiE 'BUILDINFO|sha256|signature|zip' installed/README.txt
}

# BUILDINFO.txt in each way that a packager may build: a change not
# committed, an export of the source inside another checkout, a time given,
# a commit older than a zip can date, and no git to read the checkout with.
case_buildinfo() {
  local commit commit_time
  "buildinfo__$1"
}

# A tool that no Debian package holds, here a strip-nondeterminism of the
# publisher's own first on PATH, is named without a package, and the
# summary says that no receiver's Debian root can give it again.
buildinfo__tool_of_no_debian_package() {
  mkdir own-tools
  printf '#!/bin/sh\nexec %s "$@"\n' "$(command -v strip-nondeterminism)" \
    >own-tools/strip-nondeterminism
  chmod +x own-tools/strip-nondeterminism
  make_zip "$BUILD_DIR" zip "PATH=$work/own-tools:$PATH"
  unpack zip
  expect_seeing "zip/unpacked/$RELEASE_NAME/BUILDINFO.txt" "BUILDINFO.txt names a package for the publisher's own tool" \
    grep -qx $'Zip-Normalizer: strip-nondeterminism version [0-9.]*\r' "zip/unpacked/$RELEASE_NAME/BUILDINFO.txt"
  expect_seeing zip.log "the summary did not say which tool is no Debian package's" grep -qF \
    "Not all of its tools are Debian's packages (Zip-Normalizer in BUILDINFO.txt names none): a receiver whose tools are not these cannot build it again in a Debian root of them" \
    <(tr -s ' \n' ' ' <zip.log)
}

buildinfo__changes_not_committed() {
  make_checkout source
  echo "a change" >source/NOTES
  second_build source build
  # Refused, naming the file, unless the publisher allows it.
  expect "a release was made of a tree with a file not committed" \
    not pack build zip RELEASE_ALLOW_CHANGES=
  expect_seeing zip.log "the refusal did not name the file" grep -qF \
    "has changes that are not committed, which no receiver can build again (git status: ?? NOTES)" \
    <(tr -s ' \n' ' ' <zip.log)
  expect_no_release zip
  # No value but 1 allows it, nor any but nothing refuses it silently.
  local value
  for value in 0 no yes; do
    expect "RELEASE_ALLOW_CHANGES=$value made a release" \
      not pack build zip RELEASE_ALLOW_CHANGES=$value
    expect_seeing zip.log "the refusal of RELEASE_ALLOW_CHANGES=$value did not say why" \
      grep -qF "No release made: RELEASE_ALLOW_CHANGES takes 1, which allows a release of a tree with changes not committed, or nothing, which does not: not \"$value\"." \
      <(tr -s ' \n' ' ' <zip.log)
    expect_no_release zip
  done
  make_zip build zip
  expect_seeing zip.log "the release did not say that receivers cannot build it" \
    grep -qF 'their checks will say "not checked" of the rebuild' \
    <(tr -s ' \n' ' ' <zip.log)
  unpack zip
  expect_buildinfo "zip/unpacked/$RELEASE_NAME" "$commit" \
    "with changes not committed" "$commit_time"
}

buildinfo__export_inside_checkout() {
  make_checkout outer
  copy_source outer/source --exclude=./.git
  second_build outer/source build
  make_zip build zip
  unpack zip
  expect_buildinfo "zip/unpacked/$RELEASE_NAME" none "not a git checkout" \
    "$earliest_zip_time"
}

buildinfo__source_date_epoch() {
  shared_checkout
  make_zip build zip SOURCE_DATE_EPOCH=1700000000
  unpack zip
  expect_buildinfo "zip/unpacked/$RELEASE_NAME" "$commit" "as committed" 1700000000
}

# A commit older than a zip's entries can hold: no release, and the
# message says how to give the entries a time.
buildinfo__commit_before_1980() {
  make_checkout source 126230400
  second_build source build
  expect "a release was made of a commit of 1974" not pack build zip
  tr -s '\n ' '  ' <zip.log >said
  expect_seeing zip.log "the release did not name the commit's time" grep -qF \
    "the commit's time is 126230400, and a zip's entries hold times from 1980-01-01 12:01:00" said
  expect_seeing zip.log "the release did not say how to give another time" \
    grep -qF "Set SOURCE_DATE_EPOCH to a time in between." said
  expect_no_release zip
}

buildinfo__no_git() {
  make_checkout source
  second_build source build -DCMAKE_DISABLE_FIND_PACKAGE_Git=ON
  make_zip build zip
  unpack zip
  expect_buildinfo "zip/unpacked/$RELEASE_NAME" none "no git found to read it" \
    "$earliest_zip_time"
}

# SOURCE_DATE_EPOCH at the edges of what the zip's entries hold: a time
# they hold gives BUILDINFO.txt and every entry that one time; any other
# value stops the release, naming the variable and leaving no zip.
# shellcheck disable=SC2034
{
  entries_time__earliest=("$earliest_zip_time" "1980-01-01 12:01:00 UTC")
  entries_time__latest=(4294967295 "2106-02-07 06:28:15 UTC")
  entries_time__zero=(0 "")
  entries_time__before_1980=(315532799 "")
  entries_time__before_the_earliest=(315576059 "")
  entries_time__past_the_latest=(4294967296 "")
  entries_time__year_2107=(4354819198 "")
  entries_time__negative=(-1 "")
  entries_time__not_a_number=(tomorrow "")
  entries_time__fraction=(1700000000.5 "")
}

case_entries_time() {
  local -n row=entries_time__$1
  local epoch=${row[0]} shown=${row[1]}
  if [ -n "$shown" ]; then
    make_zip "$BUILD_DIR" zip "SOURCE_DATE_EPOCH=$epoch"
    unpack zip
    local folder=zip/unpacked/$RELEASE_NAME
    expect_field "$folder" Entries-Time "$epoch"
    expect_field "$folder" Entries-Time-UTC "${shown% UTC}"
    expect_field "$folder" Entries-Time-From SOURCE_DATE_EPOCH
    local entry
    for entry in "$folder"/*; do
      expect "$entry has the time $(stat -c %Y "$entry"), expected $epoch" \
        [ "$(stat -c %Y "$entry")" = "$epoch" ]
    done
  else
    expect "a release was made with SOURCE_DATE_EPOCH=$epoch" \
      not pack "$BUILD_DIR" zip "SOURCE_DATE_EPOCH=$epoch"
    expect_seeing zip.log "the release did not name SOURCE_DATE_EPOCH and its value" \
      grep -qE "SOURCE_DATE_EPOCH is \"?$epoch\"?," zip.log
    expect_no_release zip
  fi
}

# Packaging takes only a test.exe that every case of the exe passed, on
# these very bytes, as CTest lists them: one case's verdict missing, or
# given to other bytes, and there is no release. The tested build is a copy
# of the stand-in suite: this build's list of tests, and a pass of each
# case of the exe.
case_untested() {
  local -n row=untested__$1
  local file=${row[0]} break=${row[1]}
  copy_stand_in_suite suite
  tested "$work/suite" >tested.log 2>&1 ||
    fail "the copy of the tested build is not taken for one: $(cat tested.log)"
  local case
  case=$("$CTEST" --test-dir "$work/suite" -N -L '^exe$' -FA '.*' |
    sed -n "s/^ *Test *#[0-9]*: \($file\..*\)/\1/p" | head -n 1)
  [ -n "$case" ] || fail "no case of the exe is named $file.*"
  case $break in
    no_verdict) rm "suite/$VERDICTS/$case" ;;
    other_bytes) echo 0000 >"suite/$VERDICTS/$case" ;;
  esac
  # What an earlier release left there goes too.
  mkdir zip
  touch "zip/$RELEASE_NAME.zip" "zip/$RELEASE_NAME.zip.sha256" "zip/$RELEASE_NAME.zip.sha256.asc"
  expect "a release was made of an exe the suite did not pass" \
    not pack "$BUILD_DIR" zip -- "-DTESTED_BUILD=$work/suite"
  expect_seeing zip.log "the refusal does not name $case" \
    grep -qF "$case" zip.log
  expect_no_release zip
}

# A field that BUILDINFO.txt would hold and the format does not declare
# stops the release, naming it, rather than go unwritten.
case_buildinfo_field_not_declared() {
  copy_source source
  local copy=source/release/${format_file##*/}
  sed -i '/^field MinGW-w64 /d' "$copy"
  expect "the copy's format still declares MinGW-w64" \
    not grep -q '^field MinGW-w64 ' "$copy"
  second_build source build
  expect "a release was made with a field that the format does not declare" \
    not pack build zip
  expect_seeing zip.log "the refusal does not name the field" \
    grep -qE "field MinGW-w64 is not in .*/release/format-[0-9]+\\.txt" <(tr -s ' \n' ' ' <zip.log)
  expect_no_release zip
}

# A Format's file with a word that no reader knows is refused by both, the
# receiver's check's reader in bash and the release's in CMake, naming the
# line: neither takes it for something else.
case_format_word_unknown() {
  copy_source source --exclude=./.git
  local copy=source/release/${format_file##*/}
  echo "entry_mode test.exe 700" >>"$copy"
  local status=0
  bash -c 'source "$1"; read_format_file "$2"' sh "$SOURCE_DIR/release/format.sh" "$copy" \
    >bash.log 2>&1 || status=$?
  expect_status "$status" 1
  expect_seeing bash.log "the bash reader did not name the line" \
    grep -qF "a line that no Format has: entry_mode test.exe 700" bash.log
  expect "the CMake reader took it" \
    not "$CMAKE" -S source -B build -G "$GENERATOR" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" \
    -DBUILD_TESTING=OFF >cmake.log 2>&1
  expect_seeing cmake.log "the CMake reader did not name the line" \
    grep -qF "a line that no Format has: entry_mode test.exe 700" <(tr -s ' \n' ' ' <cmake.log)
}

# A build tree with no cases of the exe at all, as one configured without
# its tests gives, is no pass: packaging refuses it, saying so.
case_untested_build_without_cases() {
  mkdir -p suite
  "$CMAKE" -E touch suite/CTestTestfile.cmake
  expect "a release was made of an exe that no suite ran" \
    not pack "$BUILD_DIR" zip -- "-DTESTED_BUILD=$work/suite"
  expect_seeing zip.log "the refusal does not say there is no suite" \
    grep -qF "has no suite of test.exe" <(tr -s ' \n' ' ' <zip.log)
  expect_no_release zip
}

# shellcheck disable=SC2034
{
  untested__windows_no_verdict=(windows no_verdict)
  untested__windows_other_bytes=(windows other_bytes)
  untested__wine_no_verdict=(wine no_verdict)
}

# A disk that fills while the release is made: packaging fails, says that
# the disk is full, and leaves nothing of a release, neither a cut zip nor a
# checksum or signature of one. The disk is a small one of the case's own
# (a tmpfs in a user namespace): in one variant with room for the release's work
# but not for the zip's copy beside it, in the other not even for the
# signed test.exe beside the unsigned one.
# shellcheck disable=SC2034
{
  full_disk__while_the_zip_is_put_in_place=(checksum)
  full_disk__while_test_exe_is_signed=(all)
}

case_full_disk() {
  local -n signed=full_disk__$1
  prerequisite user_namespaces
  shared_keys
  [ "${signed[0]}" = all ] || signing=("${signing[2]}")
  make_zip "$BUILD_DIR" sized "${signing[@]}"
  local work_kb zip_kb exe_kb size_kb
  zip_kb=$(du -k "sized/$RELEASE_NAME.zip" | cut -f1)
  exe_kb=$(du -k "$PROGRAM" | cut -f1)
  # The release's own work: its staged files, and the zip.
  work_kb=$((exe_kb + zip_kb + 64))
  if [ "${signed[0]}" = all ]; then
    size_kb=$((exe_kb * 3 / 2))
  else
    size_kb=$((work_kb + zip_kb / 2))
  fi
  with_small_disk "$size_kb" disk env "${signing[@]}" \
    "$CMAKE" -DBUILD="$BUILD_DIR" -DOUT="$work/disk/zip" -DTESTED_BUILD="$stand_in_suite" \
    -P "$(release_script "$BUILD_DIR")"
  expect_seeing disk.out "packaging did not fail on a full disk" \
    [ "$(cat disk.status)" != 0 ]
  expect_seeing disk.out "packaging did not say that the disk is full" \
    grep -qF "is full" <(tr -s ' \n' ' ' <disk.out)
  # What the disk held is copied out, its OUT folder among it, or the next
  # expectation would hold of nothing.
  expect "the small disk's leftovers were not copied out: $(ls -AR disk.left)" \
    [ -d disk.left/zip ]
  expect "a release was left on the full disk: $(ls -AR disk.left)" \
    not compgen -G "disk.left/zip/$RELEASE_NAME.zip*"
}

# On a disk of any size, packaging either makes the whole release or fails
# saying that the disk is full, leaving nothing of a release: sizes from
# less than test.exe to more than the release needs, a disk of its own each
# (tmpfs, in a user namespace), signed with Authenticode, so that a write
# runs out of room at every step in turn: the staged files, the
# signed test.exe, the zip, and its copy beside it.
case_full_disk_at_every_size() {
  prerequisite user_namespaces
  shared_keys
  signing=("${signing[@]:0:2}")
  local exe_kb sizes=() size
  exe_kb=$(du -k "$PROGRAM" | cut -f1)
  for ((size = 128; size <= exe_kb * 4; size += 128)); do
    sizes+=("$size")
  done
  # Side by side, a disk each.
  for size in "${sizes[@]}"; do
    with_small_disk "$size" "disk.$size" env "${signing[@]}" "$CMAKE" -DBUILD="$BUILD_DIR" \
      -DOUT="$work/disk.$size/zip" -DTESTED_BUILD="$stand_in_suite" \
      -P "$(release_script "$BUILD_DIR")" &
  done
  wait
  local made=0 refused=0
  for size in "${sizes[@]}"; do
    [ -s "disk.$size.status" ] || fail "with ${size} kB: no status: $(cat "disk.$size.unshare")"
    if [ "$(cat "disk.$size.status")" = 0 ]; then
      made=$((made + 1))
      (cd "disk.$size.left/zip" && sha256sum --check --strict --quiet ./*.sha256) \
        >"whole.$size" 2>&1 || echo no >>"whole.$size"
      expect "with ${size} kB the release was made, but not whole: $(ls -A "disk.$size.left/zip"; cat "whole.$size")" \
        [ ! -s "whole.$size" ]
    else
      refused=$((refused + 1))
      expect_seeing "disk.$size.out" "with ${size} kB packaging failed without saying that the disk is full" \
        grep -qF "is full" <(tr -s ' \n' ' ' <"disk.$size.out")
      expect "with ${size} kB the small disk's leftovers were not copied out" \
        [ -d "disk.$size.left/zip" ]
      expect "with ${size} kB a release was left: $(ls -A "disk.$size.left/zip")" \
        not compgen -G "disk.$size.left/zip/$RELEASE_NAME.zip*"
    fi
  done
  expect "no size made a release ($refused refused)" [ "$made" -gt 0 ]
  expect "no size was too small ($made made)" [ "$refused" -gt 0 ]
}

# Killed outright at any instant, as a CI job's time limit kills the whole
# job, the release leaves in OUT no zip, or the zip with its checksum,
# which matches it, and the checksum's good signature: never a part of one
# that could be published. Twenty kills, spread over the time a release
# takes, with each rename into place slowed (slow-rename.c) so that some
# fall between two; then the next attempt clears what they left and makes
# it whole.
case_killed_at_any_instant() {
  shared_keys
  cc -shared -fPIC -o slow-rename.so "$SOURCE_DIR/tests/slow-rename.c" -ldl 2>cc.log ||
    fail "cannot build the slow rename: $(cat cc.log)"
  local signed=("SIGN_GPG_KEY=$gpg_key" "LD_PRELOAD=$work/slow-rename.so") started took
  started=$(date +%s%N)
  make_zip "$BUILD_DIR" timed "${signed[@]}"
  took=$((($(date +%s%N) - started) / 1000000))
  # Side by side, each in an OUT of its own: killed at twenty instants of a
  # whole run, and right after the first and the second of its three
  # renames into place (slow-rename.c's KILL_AFTER_RENAMES).
  local kill delay
  for ((kill = 1; kill <= 22; kill++)); do
    if [ "$kill" -le 20 ]; then
      delay=$((took * kill / 20))
      # timeout runs it in a process group of its own, and kills the group.
      env "${signed[@]}" timeout -s KILL "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))" \
        "$CMAKE" -DBUILD="$BUILD_DIR" -DOUT="$work/out.$kill" -DTESTED_BUILD="$stand_in_suite" \
        -P "$(release_script "$BUILD_DIR")" >"killed.$kill.log" 2>&1 &
    else
      env "${signed[@]}" "KILL_AFTER_RENAMES=$((kill - 20))" \
        "$CMAKE" -DBUILD="$BUILD_DIR" -DOUT="$work/out.$kill" -DTESTED_BUILD="$stand_in_suite" \
        -P "$(release_script "$BUILD_DIR")" >"killed.$kill.log" 2>&1 &
    fi
  done
  wait
  local whole=0 none=0 when
  for ((kill = 1; kill <= 22; kill++)); do
    local out=out.$kill
    when="killed after $((took * kill / 20)) ms"
    [ "$kill" -le 20 ] || when="killed after its rename into place number $((kill - 20))"
    if [ -f "$out/$RELEASE_NAME.zip" ]; then
      whole=$((whole + 1))
      expect "$when, a zip was left without its matching checksum: $(ls -A "$out")" \
        env -C "$out" sha256sum --check --strict --quiet "$RELEASE_NAME.zip.sha256"
      expect "$when, a zip was left without its checksum's good signature: $(ls -A "$out")" \
        gpg --batch --verify "$out/$RELEASE_NAME.zip.sha256.asc" "$out/$RELEASE_NAME.zip.sha256" 2>/dev/null
    else
      none=$((none + 1))
    fi
  done
  expect "no kill came before the zip was in place ($whole whole)" [ "$none" -gt 0 ]
  make_zip "$BUILD_DIR" out.1 "${signed[@]}"
  (cd out.1 && LC_ALL=C ls -A) >files
  expect_bytes files "$RELEASE_NAME.zip\n$RELEASE_NAME.zip.sha256\n$RELEASE_NAME.zip.sha256.asc\n"
}

# Two attempts at once in one OUT: the second is refused at once, naming
# the first, which goes on and makes the release whole. The first is held
# where it first signs (its trial of the key), by a stand-in gpg that says
# when it is there and waits to be let go.
case_two_attempts_at_once() {
  shared_keys
  mkdir stand-in
  mkfifo events proceed
  local gpg
  gpg=$(command -v gpg)
  # shellcheck disable=SC2016 # for the stand-in's shell to expand
  printf '#!/bin/sh\n%s\n%s\n' \
    'if mkdir "$EVENTS.held" 2>/dev/null; then echo signing >"$EVENTS"; read -r _ <"$PROCEED"; fi' \
    "exec '$gpg' \"\$@\"" >stand-in/gpg
  chmod +x stand-in/gpg
  # The first attempt's end is an event too, so that waiting for the
  # stand-in notices an attempt that ended before it.
  # (Its status said, whatever it is: set -e would end the subshell first.)
  (ended=0
    pack "$BUILD_DIR" zip "SIGN_GPG_KEY=$gpg_key" "PATH=$work/stand-in:$PATH" \
      "EVENTS=$work/events" "PROCEED=$work/proceed" || ended=$?
    echo "ended $ended") >events &
  local first=$! event events_in
  exec {events_in}<events
  read -r event <&"$events_in"
  [ "$event" = signing ] || fail "the first attempt $event before it signed: $(cat zip.log)"
  local status=0
  env "SIGN_GPG_KEY=$gpg_key" "$CMAKE" -DBUILD="$BUILD_DIR" -DOUT="$work/zip" \
    -DTESTED_BUILD="$stand_in_suite" -P "$(release_script "$BUILD_DIR")" \
    >second.log 2>&1 || status=$?
  echo go >proceed
  read -r event <&"$events_in" || :
  wait "$first" || :
  expect_seeing second.log "the second attempt was not refused" [ "$status" -ne 0 ]
  expect_seeing second.log "the second attempt did not name the first" grep -qE \
    "another attempt is making the release in $work/zip \(process [0-9]+, since [0-9-]+ [0-9:]+ UTC\)" \
    <(tr -s ' \n' ' ' <second.log)
  expect_seeing zip.log "the first attempt did not make the release: $event" \
    [ "$event" = "ended 0" ]
  expect "the release is not whole" \
    env -C zip sha256sum --check --strict --quiet "$RELEASE_NAME.zip.sha256"
  expect "gpg does not accept the checksum's signature" \
    gpg --batch --verify "zip/$RELEASE_NAME.zip.sha256.asc" "zip/$RELEASE_NAME.zip.sha256" 2>/dev/null
}

# Building test.exe anew takes away the release beside the old one: the zip,
# its checksum and the checksum's signature.
case_rebuilt() {
  shared_keys
  copy_source source
  second_build source tree
  make_zip tree tree "${signing[@]}"
  expect "no checksum signature to take away" [ -f "tree/$RELEASE_NAME.zip.sha256.asc" ]
  touch source/test.cpp
  "$CMAKE" --build tree >>build.log 2>&1 || fail "build: $(cat build.log)"
  expect_no_release tree
}

# A second build of the same source, in another folder and later, gives the
# same test.exe and, made in another time zone or by another user, the same
# zip, signed or not.
# The folder's name has what a shell or a resource compiler might take
# apart; the copy keeps the git checkout, whose commit the zip names.
case_reproducible() {
  local elsewhere="$work/an other's \$place, ü"
  copy_source "$elsewhere/source"
  second_build "$elsewhere/source" "$elsewhere/build"
  local first second
  first=$(sha256sum <"$PROGRAM")
  second=$(sha256sum <"$elsewhere/build/bin/test.exe")
  expect "the two builds differ: $first, $second" [ "$first" = "$second" ]

  make_zip "$BUILD_DIR" here TZ=Pacific/Auckland
  make_zip "$elsewhere/build" there TZ=America/Los_Angeles
  expect "the two builds' zips differ" \
    cmp "here/$RELEASE_NAME.zip" "there/$RELEASE_NAME.zip"

  # Packed by another user and group, as a user namespace gives them. Where
  # the machine refuses those (a container's seccomp profile may), the
  # entries are seen to name no owner.
  if unshare --user true 2>/dev/null; then
    unshare --user --map-user=54321 --map-group=54321 \
      "$CMAKE" -DBUILD="$BUILD_DIR" -DOUT="$work/other-user" -DTESTED_BUILD="$stand_in_suite" \
      -P "$(release_script "$BUILD_DIR")" \
      >other-user.log 2>&1 || fail "the release as another user: $(cat other-user.log)"
    expect "another user's zip differs" \
      cmp "here/$RELEASE_NAME.zip" "other-user/$RELEASE_NAME.zip"
  else
    "$CMAKE" -E tar tvf "here/$RELEASE_NAME.zip" | awk '{ print $3, $4 }' | sort -u >owners
    expect_bytes owners '0 0\n'
  fi

  shared_keys
  make_zip "$BUILD_DIR" signed-here TZ=Pacific/Auckland "${signing[@]}"
  make_zip "$elsewhere/build" signed-there TZ=America/Los_Angeles "${signing[@]}"
  expect "the two builds' signed zips differ" \
    cmp "signed-here/$RELEASE_NAME.zip" "signed-there/$RELEASE_NAME.zip"
}

main "$@"
