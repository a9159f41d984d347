#!/usr/bin/env bash
# The release of the Windows build, as Linux makes it, one case per call
# (lib.sh says how): release.sh --list | CASE
# PROGRAM names the tested test.exe; CMAKE, CPACK, SOURCE_DIR,
# TOOLCHAIN_FILE, GENERATOR, BUILD_TYPE and BUILD_DIR describe its build,
# PACKAGE the zip's name (less .zip) and VERSION the project's version.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

begin_case() {
  : "${PROGRAM:?}" "${CMAKE:?}" "${CPACK:?}" "${SOURCE_DIR:?}"
  : "${TOOLCHAIN_FILE:?}" "${GENERATOR:?}" "${BUILD_TYPE:?}" "${BUILD_DIR:?}"
  : "${PACKAGE:?}" "${VERSION:?}"
  unset SOURCE_DATE_EPOCH
}

# make_zip BUILD FOLDER [VAR=VALUE...]: the release zip of the build tree
# BUILD, made into FOLDER as the release workflow makes it, with the
# variables given.
make_zip() {
  local build=$1 folder=$2
  shift 2
  env "$@" "$CPACK" --config "$build/CPackConfig.cmake" -B "$folder" \
    >"$folder.log" 2>&1 || fail "cpack: $(cat "$folder.log")"
  [ -f "$folder/$PACKAGE.zip" ] || fail "no $PACKAGE.zip: $(cat "$folder.log")"
}

# What the zip holds: one folder with test.exe, the very file the other cases
# ran, and the two texts, CRLF-ended; a checksum beside it that sha256sum
# takes; and BUILDINFO.txt naming the commit whose time the entries have.
case_zip() {
  make_zip "$BUILD_DIR" zip
  expect "the checksum file does not check out" \
    env -C zip sha256sum --check --strict --quiet "$PACKAGE.zip.sha256"

  "$CMAKE" -E tar tf "zip/$PACKAGE.zip" >entries
  expect_bytes entries \
    "$PACKAGE/test.exe\n$PACKAGE/README.txt\n$PACKAGE/BUILDINFO.txt\n"
  mkdir unpacked
  (cd unpacked && "$CMAKE" -E tar xf "../zip/$PACKAGE.zip")
  local folder=unpacked/$PACKAGE
  expect "the zip's test.exe is not the one the suite tested" \
    cmp -s "$PROGRAM" "$folder/test.exe"

  local text
  for text in README.txt BUILDINFO.txt; do
    expect "$text has a line that does not end in CR LF" \
      not grep -q $'[^\r]$\|^$' "$folder/$text"
  done
  expect "README.txt does not show the line" \
    grep -qF "FUCK YOU, UPX!" "$folder/README.txt"
  expect "README.txt does not give the version $VERSION" \
    grep -qF "test $VERSION, for 64-bit Windows" "$folder/README.txt"

  local commit=unknown time=315532800
  if [ "$(git -C "$SOURCE_DIR" rev-parse --show-toplevel 2>/dev/null)" = \
    "$(cd "$SOURCE_DIR" && pwd -P)" ]; then
    commit=$(git -C "$SOURCE_DIR" rev-parse HEAD)
    time=$(git -C "$SOURCE_DIR" log -1 --format=%ct)
  fi
  expect "BUILDINFO.txt does not name the commit $commit: $(cat "$folder/BUILDINFO.txt")" \
    grep -q "^Source: *commit $commit" "$folder/BUILDINFO.txt"
  expect "BUILDINFO.txt does not give the time $time: $(cat "$folder/BUILDINFO.txt")" \
    grep -q "^Time of the zip's entries: .* ($time, " "$folder/BUILDINFO.txt"
  local entry
  for entry in "$folder"/*; do
    expect "$entry has the time $(stat -c %Y "$entry"), expected $time" \
      [ "$(stat -c %Y "$entry")" = "$time" ]
  done
}

# A second build of the same source, in another folder and later, gives the
# same test.exe and, made in another time zone, the same zip. The folder's
# name has what a shell or a resource compiler might take apart; the copy
# keeps the git checkout, whose commit the zip names.
case_reproducible() {
  local elsewhere="$work/an other's \$place, ü"
  mkdir -p "$elsewhere/source"
  tar -C "$SOURCE_DIR" --exclude=./build --exclude=./out -cf - . |
    tar -C "$elsewhere/source" -xf -
  local toolchain=$TOOLCHAIN_FILE
  case $toolchain in
    "$SOURCE_DIR"/*) toolchain=$elsewhere/source/${toolchain#"$SOURCE_DIR"/} ;;
  esac
  "$CMAKE" -S "$elsewhere/source" -B "$elsewhere/build" -G "$GENERATOR" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
    -DBUILD_TESTING=OFF >build.log 2>&1 || fail "configure: $(cat build.log)"
  "$CMAKE" --build "$elsewhere/build" >>build.log 2>&1 ||
    fail "build: $(cat build.log)"
  local first second
  first=$(sha256sum <"$PROGRAM")
  second=$(sha256sum <"$elsewhere/build/bin/test.exe")
  expect "the two builds differ: $first, $second" [ "$first" = "$second" ]

  make_zip "$BUILD_DIR" here TZ=Pacific/Auckland
  make_zip "$elsewhere/build" there TZ=America/Los_Angeles
  expect "the two builds' zips differ" \
    cmp "here/$PACKAGE.zip" "there/$PACKAGE.zip"
}

main "$@"
