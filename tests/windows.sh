#!/usr/bin/env bash
# Runs the Windows build under Wine, whose cmd is the real command
# interpreter, one case per call:
#   windows.sh CASE [ARG...]
# PROGRAM names test.exe, WINE the emulator and OBJDUMP the cross binutils'
# objdump; WINEPREFIX is a prefix of the build tree's own, made beforehand.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

: "${PROGRAM:?}" "${WINE:?}" "${OBJDUMP:?}" "${WINEPREFIX:?}"

line='FUCK YOU, UPX!\r\n'
socket=$work/tmux.socket

# Killing wine does not end the Windows processes it started, such as a cmd
# still in its pause, so a case that failed has the prefix's wineserver end
# them all.
end_case() {
  tmux -S "$socket" kill-server 2>/dev/null || true
  if [ "$1" -ne 0 ]; then wineserver -k 2>/dev/null || true; fi
}

# Makes the prefix, first ending whatever an interrupted run left in it, and
# waits until Wine has written it out.
case_wine_prefix() {
  wineserver -k 2>/dev/null || true
  wineboot --init
  wineserver -w
}

# run_with_a_key [ARG...]: the program with one key press waiting on stdin,
# stdout in ./out and stderr in ./err.
run_with_a_key() {
  printf x >key
  status=0
  "$WINE" "$PROGRAM" "$@" <key >out 2>err || status=$?
}

case_exe_format() {
  "$OBJDUMP" -p "$PROGRAM" >headers
  grep -q 'file format pei-x86-64' headers || fail "not an x86-64 PE file"
  grep -Eq '^Magic[[:space:]]+020b[[:space:]]+\(PE32\+\)' headers ||
    fail "not PE32+"
  grep -Eq '^Subsystem[[:space:]]+00000003[[:space:]]+\(Windows CUI\)' headers ||
    fail "not a console program"
  "$OBJDUMP" -t "$PROGRAM" >symbols
  grep -q 'no symbols' symbols || fail "not stripped"
}

# Only DLLs that every Windows x64 has: the C++ runtime is inside the exe.
case_imports_only_system_dlls() {
  "$OBJDUMP" -p "$PROGRAM" | sed -n 's/^[[:space:]]*DLL Name: //p' >imports
  grep -qix 'kernel32.dll' imports || fail "KERNEL32.dll is not imported"
  if grep -viE '^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$' \
    imports >others; then
    fail "imports DLLs a fresh Windows lacks: $(tr '\n' ' ' <others)"
  fi
}

# The interpreter's PAUSE holds the program until a key arrives, and the
# line, still in the program's buffer, follows the prompt into the file.
case_pause_waits_for_a_key() {
  mkfifo keys
  exec 3<>keys # held open, so the pause sees no end of input
  "$WINE" "$PROGRAM" <keys >out 2>err &
  local pid=$!
  wait_until 30 "no prompt from the interpreter" test -s out
  sleep 3
  kill -0 "$pid" 2>/dev/null || fail "ended without waiting for a key"
  cp out prompt
  if grep -q 'UPX' prompt; then fail "the line was out before the pause"; fi

  printf x >&3
  wait_for_exit "$pid" 20
  expect_status "$status" 0
  { cat prompt && printf '%b' "$line"; } >expected
  expect_same expected out
}

# Nothing on the command line reaches the interpreter or changes the output.
case_arguments_change_nothing() {
  run_with_a_key
  expect_status "$status" 0
  mv out plain
  local -a args
  for list in options empty metacharacters; do
    case $list in
      options) args=(/? /c --help -h) ;;
      empty) args=('' '') ;;
      metacharacters) args=('& echo ran>ran' '| echo ran>ran' '%COMSPEC%' '^') ;;
    esac
    run_with_a_key "${args[@]}"
    expect_status "$status" 0
    expect_same plain out
    [ ! -e ran ] || fail "an argument was run ($list)"
  done
}

case_stdout_closed() {
  printf x >key
  status=0
  "$WINE" "$PROGRAM" <key >&- || status=$?
  expect_status "$status" 0
}

# The screen has a second line: the prompt, after the program's line.
prompt_on_screen() {
  tmux -S "$socket" capture-pane -p >screen && [ -n "$(sed -n 2p screen)" ]
}

# As a person sees it: the line and the prompt on a real terminal, and the
# program waiting there until a key is pressed.
case_terminal() {
  command -v tmux >/dev/null || fail "tmux is not installed"
  tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 12 \
    "$(printf '%q %q; echo $? >%q; sleep 60' "$WINE" "$PROGRAM" "$work/status")"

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
