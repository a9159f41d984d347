#!/usr/bin/env bash
# test.exe as a Linux user runs it under Wine, with the build's own Wine
# command, one case per call (lib.sh says how): wine.sh --list | CASE
# PROGRAM names test.exe and WINE_COMMAND the build's Wine command; each
# case has a Wine prefix of its own in WINEPREFIX, and no display.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
tests=$(cd "$(dirname "$0")" && pwd)

begin_case() {
  : "${PROGRAM:?}" "${WINE_COMMAND:?}" "${WINEPREFIX:?}"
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
prompt_or_end() { prompt_on_screen || [ -s "$work/status" ]; }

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

  # Until the prompt shows, or the command has ended without one.
  wait_until 120 "no prompt on the screen" prompt_or_end
  expect "it ended before its prompt showed: status $(cat status 2>&1)" prompt_on_screen
  sleep 2
  tmux -S "$socket" capture-pane -p >screen
  expect_seeing screen "the line is not on the screen" \
    [ "$(sed -n 1p screen)" = "FUCK YOU, UPX!" ]
  expect "ended without waiting for a key" [ ! -e status ]

  tmux -S "$socket" send-keys x
  wait_until 120 "a key press did not end it" test -s status
  expect "exit status $(cat status), expected 0" [ "$(cat status)" = 0 ]
}

# Run from a folder whose name has letters beyond ASCII by someone whose
# locale is C, or who has none at all: the build's Wine command reads the
# path all the same, and Wine says nothing of its own.
# shellcheck disable=SC2034
{
  folder_with_accents__locale_c=(LC_ALL=C)
  folder_with_accents__no_locale=(-u LC_ALL -u LC_CTYPE -u LANG)
}
case_folder_with_accents() {
  local -n locale=folder_with_accents__$1
  mkdir "clöne ü"
  cp "$PROGRAM" "clöne ü/test.exe"
  cd "clöne ü"
  status=0
  env -u WINEDEBUG -u WINEDLLOVERRIDES "${locale[@]}" \
    "$WINE_COMMAND" --prefix "$WINEPREFIX" test.exe </dev/null >out 2>err ||
    status=$?
  expect_status "$status" 0
  tail -c 16 out >line
  expect_bytes line 'FUCK YOU, UPX!\r\n'
  expect_bytes err ''
}

# In a container, whose seccomp profile refuses Linux's fixed address layout
# (personality ADDR_NO_RANDOMIZE), the program runs all the same, and every
# Wine process the build's Wine command starts, the program's interpreter
# too, starts through Wine's preloader: the loader that keeps the top of the
# address space free for Wine before anything else can be mapped there.
case_in_a_container() {
  local refused=$tests/as-in-a-container.pl
  expect "setarch -R is not refused under $refused" \
    not "$refused" setarch -R true 2>/dev/null
  mkfifo key
  "$refused" "$WINE_COMMAND" --case "$PROGRAM" <key >out 2>err &
  local run=$!
  exec 3>key
  wait_for "$run" "the program gave no prompt" grep -q 'Press any key' out
  # Its programs, not its server, which Wine starts as a program of Linux.
  local started=()
  mapfile -t started < <(wine_processes "WINEPREFIX=$WINEPREFIX" |
    grep -v -- '-> .*/wineserver[^/]*$')
  expect "no Wine process of the case's prefix found" [ ${#started[@]} -gt 1 ]
  expect "started without the preloader: $(printf '\n  %s' "${started[@]}")" \
    not grep -v -- "-> .*preloader" < <(printf '%s\n' "${started[@]}")
  echo x >&3
  exec 3>&-
  local status=0
  wait "$run" || status=$?
  expect_status "$status" 0
  expect_seeing out "the line is not in the output" \
    grep -qF 'FUCK YOU, UPX!' out
}

main "$@"
