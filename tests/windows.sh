#!/usr/bin/env bash
# What only Linux can show of the Windows build, one case per call:
#   windows.sh CASE [ARG...]
# PROGRAM names test.exe and WINE the emulator; WINEPREFIX is a prefix of the
# build tree's own, made beforehand. The cases that need more say so.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

: "${PROGRAM:?}" "${WINE:?}" "${WINEPREFIX:?}"
# None of these cases needs a window, and the prefix's desktop is one: kept
# off the user's screen.
unset DISPLAY WAYLAND_DISPLAY

socket=$work/tmux.socket

# Killing wine does not end the Windows processes it started, such as a cmd
# still in its pause, so the prefix's wineserver ends them all; and so that
# the next case starts its own, it goes whatever the outcome.
end_case() {
  tmux -S "$socket" kill-server 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}

# The screen has a second line: the prompt, after the program's line.
prompt_on_screen() {
  tmux -S "$socket" capture-pane -p >screen && [ -n "$(sed -n 2p screen)" ]
}

# As a person sees it: the line and the prompt on a real terminal, and the
# program waiting there until a key is pressed.
case_terminal() {
  command -v tmux >/dev/null || fail "tmux is not installed"
  # The command goes to tmux as separate words, which it runs as they are:
  # no login shell reads them, whatever it is and whatever the paths hold.
  # shellcheck disable=SC2016 # expanded by that bash, from its arguments
  tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 12 \
    bash -c '"$1" "$2"; echo $? >"$3"; sleep 60' bash \
    "$WINE" "$PROGRAM" "$work/status"

  wait_until 20 "no prompt on the screen" prompt_on_screen
  sleep 2
  tmux -S "$socket" capture-pane -p >screen
  [ "$(sed -n 1p screen)" = "FUCK YOU, UPX!" ] ||
    fail "the line is not on the screen: $(cat screen)"
  [ ! -e status ] || fail "ended without waiting for a key"

  tmux -S "$socket" send-keys x
  wait_until 20 "a key press did not end it" test -s status
  [ "$(cat status)" = 0 ] || fail "exit status $(cat status), expected 0"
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
# CPACK, BUILD_DIR, PACKAGE (the zip's name, less .zip), VERSION and
# SOURCE_DIR describe the build under test.
case_release() {
  : "${CMAKE:?}" "${CPACK:?}" "${BUILD_DIR:?}" "${PACKAGE:?}" "${VERSION:?}"
  : "${SOURCE_DIR:?}"
  unset SOURCE_DATE_EPOCH
  make_zip "$BUILD_DIR" zip
  (cd zip && sha256sum --check --strict --quiet "$PACKAGE.zip.sha256") ||
    fail "the checksum file does not check out"

  "$CMAKE" -E tar tf "zip/$PACKAGE.zip" >entries
  expect_bytes entries \
    "$PACKAGE/test.exe\n$PACKAGE/README.txt\n$PACKAGE/BUILDINFO.txt\n"
  mkdir unpacked
  (cd unpacked && "$CMAKE" -E tar xf "../zip/$PACKAGE.zip")
  local folder=unpacked/$PACKAGE
  cmp -s "$PROGRAM" "$folder/test.exe" ||
    fail "the zip's test.exe is not the one the suite tested"

  local text
  for text in README.txt BUILDINFO.txt; do
    ! grep -q $'[^\r]$\|^$' "$folder/$text" ||
      fail "$text has a line that does not end in CR LF"
  done
  grep -qF "FUCK YOU, UPX!" "$folder/README.txt" ||
    fail "README.txt does not show the line"
  grep -qF "test $VERSION, for 64-bit Windows" "$folder/README.txt" ||
    fail "README.txt does not give the version $VERSION"

  local commit=unknown time=315532800
  if [ "$(git -C "$SOURCE_DIR" rev-parse --show-toplevel 2>/dev/null)" = \
    "$(cd "$SOURCE_DIR" && pwd -P)" ]; then
    commit=$(git -C "$SOURCE_DIR" rev-parse HEAD)
    time=$(git -C "$SOURCE_DIR" log -1 --format=%ct)
  fi
  grep -q "^Source: *commit $commit" "$folder/BUILDINFO.txt" ||
    fail "BUILDINFO.txt does not name the commit $commit: $(cat "$folder/BUILDINFO.txt")"
  grep -q "^Time of the zip's entries: .* ($time, " "$folder/BUILDINFO.txt" ||
    fail "BUILDINFO.txt does not give the time $time: $(cat "$folder/BUILDINFO.txt")"
  local entry
  for entry in "$folder"/*; do
    [ "$(stat -c %Y "$entry")" = "$time" ] ||
      fail "$entry has the time $(stat -c %Y "$entry"), expected $time"
  done
}

# A second build of the same source, in another folder and later, gives the
# same test.exe and, made in another time zone, the same zip. CMAKE,
# SOURCE_DIR, TOOLCHAIN_FILE, GENERATOR and BUILD_TYPE describe the build
# under test. The copy keeps the git checkout, whose commit the zip names.
case_reproducible() {
  : "${CMAKE:?}" "${SOURCE_DIR:?}" "${TOOLCHAIN_FILE:?}" "${GENERATOR:?}"
  : "${BUILD_TYPE:?}" "${CPACK:?}" "${BUILD_DIR:?}" "${PACKAGE:?}"
  unset SOURCE_DATE_EPOCH
  mkdir -p elsewhere/source
  tar -C "$SOURCE_DIR" --exclude=./build --exclude=./out -cf - . |
    tar -C elsewhere/source -xf -
  local toolchain=$TOOLCHAIN_FILE
  case $toolchain in
    "$SOURCE_DIR"/*) toolchain=$work/elsewhere/source/${toolchain#"$SOURCE_DIR"/} ;;
  esac
  "$CMAKE" -S elsewhere/source -B elsewhere/build -G "$GENERATOR" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
    -DBUILD_TESTING=OFF >build.log 2>&1 || fail "configure: $(cat build.log)"
  "$CMAKE" --build elsewhere/build >>build.log 2>&1 ||
    fail "build: $(cat build.log)"
  local first second
  first=$(sha256sum <"$PROGRAM")
  second=$(sha256sum <elsewhere/build/bin/test.exe)
  [ "$first" = "$second" ] || fail "the two builds differ: $first, $second"

  make_zip "$BUILD_DIR" here TZ=Pacific/Auckland
  make_zip elsewhere/build there TZ=America/Los_Angeles
  cmp "here/$PACKAGE.zip" "there/$PACKAGE.zip" >&2 ||
    fail "the two builds' zips differ"
}

run_case "$@"
