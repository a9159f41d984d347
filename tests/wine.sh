#!/usr/bin/env bash
# test.exe as a Linux user runs it under Wine, with the build's own Wine
# command, one case per call (lib.sh says how): wine.sh --list | CASE
# PROGRAM names test.exe, WINE_COMMAND the build's Wine command, CMAKE cmake
# and WINE_SET_UP the script that makes a prefix; each case has a Wine
# prefix of its own in WINEPREFIX, and no display.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

begin_case() {
  : "${PROGRAM:?}" "${WINE_COMMAND:?}" "${WINEPREFIX:?}" "${CMAKE:?}"
  : "${WINE_SET_UP:?}"
  # Where its path stays short.
  socket=${SOCKETS:-$work}/tmux
}

end_case() {
  tmux -S "$socket" kill-server 2>/dev/null || true
}

# The screen has a second line: the prompt, after the program's line.
prompt_on_screen() {
  tmux -S "$socket" capture-pane -p >screen && [ -n "$(sed -n 2p screen)" ]
}

# As a person sees it: the line and the prompt on a real terminal, and the
# program waiting there until a key is pressed; Wine as quiet as the build's
# Wine command keeps it, whatever WINEDEBUG the run has.
case_terminal() {
  command -v tmux >/dev/null || fail "tmux is not installed"
  # The command goes to tmux as separate words, which it runs as they are:
  # no login shell reads them, whatever it is and whatever the paths hold.
  # shellcheck disable=SC2016 # expanded by that bash, from its arguments
  tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 12 \
    env -u WINEDEBUG bash -c '"$1" --prefix "$2" "$3"; echo $? >"$4"; sleep 60' bash \
    "$WINE_COMMAND" "$WINEPREFIX" "$PROGRAM" "$work/status"

  wait_until 20 "no prompt on the screen" prompt_on_screen
  sleep 2
  tmux -S "$socket" capture-pane -p >screen
  expect "the line is not on the screen: $(cat screen)" \
    [ "$(sed -n 1p screen)" = "FUCK YOU, UPX!" ]
  expect "ended without waiting for a key" [ ! -e status ]

  tmux -S "$socket" send-keys x
  wait_until 20 "a key press did not end it" test -s status
  expect "exit status $(cat status), expected 0" [ "$(cat status)" = 0 ]
}

# Run from a folder whose name has letters beyond ASCII by someone whose
# locale is C: the build's Wine command reads the path all the same, and
# Wine says nothing of its own.
case_folder_with_accents() {
  mkdir "clöne ü"
  cp "$PROGRAM" "clöne ü/test.exe"
  cd "clöne ü"
  status=0
  env -u WINEDEBUG -u WINEDLLOVERRIDES LC_ALL=C \
    "$WINE_COMMAND" --prefix "$WINEPREFIX" test.exe </dev/null >out 2>err ||
    status=$?
  expect_status "$status" 0
  tail -c 16 out >line
  expect_bytes line 'FUCK YOU, UPX!\r\n'
  expect_bytes err ''
}

# A prefix made anew, in place of the case's copy, by someone whose home is
# empty: the home stays as it was, and no link in the prefix leads out of
# it, but for Wine's drive mappings.
case_set_up() {
  mkdir home
  # In the case's own Wine folder, which goes with the case, the set-up's
  # log beside the prefix too.
  rm -rf "$WINEPREFIX"
  mkdir "$WINEPREFIX"
  local prefix=$WINEPREFIX/prefix
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$work/home" \
    "$WINE_COMMAND" --set-up "$prefix" </dev/null >set-up.log 2>&1 ||
    fail "the set-up failed: $(cat set-up.log)"
  (cd home && find . -mindepth 1) >written
  expect_bytes written ''
  local link outside=()
  while IFS= read -r link; do
    case $(realpath -m "$link")/ in
      "$(realpath "$prefix")"/*) ;;
      *) outside+=("${link#"$prefix"/} -> $(readlink "$link")") ;;
    esac
  done < <(find "$prefix" -path "$prefix/dosdevices" -prune -o -type l -print)
  expect "links lead out of the prefix: ${outside[*]}" [ ${#outside[@]} -eq 0 ]
}

# A set-up that fails, here because the disk filled while Wine made the
# prefix, says why and leaves no half-made prefix behind. A stand-in for
# Wine fails as a full disk makes it fail.
# shellcheck disable=SC2016 # the stand-in's own variables
case_set_up_fails() {
  mkdir stand-in
  printf '%s\n' '#!/bin/sh' 'mkdir -p "$WINEPREFIX/drive_c" &&' \
    'head -c 100000 /dev/zero >"$WINEPREFIX/drive_c/big" &&' \
    'echo "wine: could not write: No space left on device" >&2' 'exit 1' \
    >stand-in/wine
  chmod +x stand-in/wine
  local status=0
  "$CMAKE" -DWINE="$work/stand-in/wine" -DWINESERVER=true \
    -DPREFIX="$work/prefix" -P "$WINE_SET_UP" >out 2>&1 || status=$?
  expect "the set-up did not fail" [ "$status" -ne 0 ]
  expect "the set-up did not say that the disk is full: $(cat out)" \
    grep -qF "the disk is full" out
  expect "the half-made prefix is still there" [ ! -e prefix ]
}

# Every Wine process that the build's Wine command starts, and every one
# that those start in turn, has Linux's address layout fixed (personality
# flag ADDR_NO_RANDOMIZE, 0x40000): one whose stack lands at random where
# Wine wants the top of the address space can end before its program runs.
# A command interpreter, started by another, reads its own flags.
case_address_layout_fixed() {
  local how flags
  for how in --case --prefix; do
    local run=("$WINE_COMMAND" "$how")
    [ "$how" = --case ] || run+=("$WINEPREFIX")
    "${run[@]}" cmd /c cmd /c type 'Z:\proc\self\personality' \
      </dev/null >out 2>err || fail "$how: the interpreter failed: $(cat err)"
    flags=$(tr -d '\r\n' <out)
    expect "$how: the personality flags are not a number: '$flags'" \
      grep -qx '[0-9a-f]\{8\}' <<<"$flags"
    expect "$how: the address layout is random (flags $flags)" \
      [ $((0x$flags & 0x40000)) -ne 0 ]
  done
}

# The build's Wine command, which the build writes, passes the style check
# that every script of the project's passes.
case_command_style() {
  command -v shellcheck >/dev/null || fail "shellcheck is not installed"
  shellcheck "$WINE_COMMAND" >findings 2>&1
  expect "shellcheck has findings in $WINE_COMMAND: $(cat findings)" \
    [ ! -s findings ]
}

main "$@"
