#!/usr/bin/env bash
# What only Linux can show of the Windows build, one case per call:
#   windows.sh CASE [ARG...]
# PROGRAM names test.exe and WINE the emulator; WINEPREFIX is a prefix of the
# build tree's own, made beforehand.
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

# A second build of the same source, in another folder and later, gives the
# same bytes. CMAKE, SOURCE_DIR, TOOLCHAIN_FILE, GENERATOR and BUILD_TYPE
# describe the build under test.
case_reproducible() {
  : "${CMAKE:?}" "${SOURCE_DIR:?}" "${TOOLCHAIN_FILE:?}" "${GENERATOR:?}"
  : "${BUILD_TYPE:?}"
  mkdir -p elsewhere/source
  tar -C "$SOURCE_DIR" --exclude=./build --exclude=./.git -cf - . |
    tar -C elsewhere/source -xf -
  local toolchain=$TOOLCHAIN_FILE
  case $toolchain in
    "$SOURCE_DIR"/*) toolchain=$work/elsewhere/source/${toolchain#"$SOURCE_DIR"/} ;;
  esac
  "$CMAKE" -S elsewhere/source -B elsewhere/build -G "$GENERATOR" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
    -DBUILD_TESTING=OFF >build.log 2>&1 || fail "configure: $(cat build.log)"
  "$CMAKE" --build elsewhere/build --target program >>build.log 2>&1 ||
    fail "build: $(cat build.log)"
  local first second
  first=$(sha256sum <"$PROGRAM")
  second=$(sha256sum <elsewhere/build/bin/test.exe)
  [ "$first" = "$second" ] || fail "the two builds differ: $first, $second"
}

run_case "$@"
