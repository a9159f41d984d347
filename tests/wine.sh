#!/usr/bin/env bash
# test.exe as a Linux user runs it under Wine, with the build's own Wine
# command, one case per call (lib.sh says how): wine.sh --list | CASE
# PROGRAM names test.exe, WINE_COMMAND the build's Wine command, CMAKE cmake
# and WINE_SET_UP the script that makes a prefix; each case has a Wine
# prefix of its own in WINEPREFIX, and no display.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
tests=$(cd "$(dirname "$0")" && pwd)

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

# The Wine processes whose TMPDIR is the folder $1, and whose exe is $2
# (any, when not given), one a line.
wine_processes() {
  local process exe
  for process in /proc/[0-9]*; do
    tr '\0' '\n' 2>/dev/null <"$process/environ" | grep -qxF "TMPDIR=$1" ||
      continue
    exe=$(readlink "$process/exe" 2>/dev/null) || continue
    # Wine's server, or a process that has Wine's own ntdll.so loaded.
    [[ $exe == */wineserver* ]] ||
      grep -q '/ntdll\.so$' "$process/maps" 2>/dev/null || continue
    [[ -z ${2-} || $exe == *"$2" ]] || continue
    echo "${process#/proc/}: $(tr -s '\0 ' '  ' <"$process/cmdline" 2>/dev/null)"
  done
}

# wine_runs FOLDER [EXE]: there is such a process.
wine_runs() {
  [ -n "$(wine_processes "$@")" ]
}

# A run of the build's Wine command leaves no folder of its own in TMPDIR
# when it ends, nor anything running. One stopped hard (kill -9), which had
# no time to clean up, leaves its server and its folder, and the next run
# ends that server and removes the folder.
case_after_a_hard_stop() {
  mkdir temporary
  TMPDIR=$work/temporary "$WINE_COMMAND" --prefix "$WINEPREFIX" cmd /c exit 0 \
    </dev/null >out 2>&1 || fail "a run failed: $(cat out)"
  expect "a run that ended left $(ls temporary) in TMPDIR" \
    [ -z "$(ls -A temporary)" ]

  # Its pause waits on a pipe that nobody writes to.
  mkfifo key
  exec 3<>key
  TMPDIR=$work/temporary "$WINE_COMMAND" --prefix "$WINEPREFIX" \
    cmd /c pause <key >/dev/null 2>&1 &
  local folder
  wait_until 30 "the run made no folder in TMPDIR" \
    compgen -G "temporary/wine.*" >/dev/null
  folder=$(compgen -G "$work/temporary/wine.*")
  wait_until 30 "the run started no server" wine_runs "$folder" wineserver64
  # Only the command itself is stopped: what it started runs on.
  kill -KILL "$!"
  expect "the stopped run's server ended with it" \
    test -n "$(wine_processes "$folder" wineserver64)"

  TMPDIR=$work/temporary "$WINE_COMMAND" --prefix "$WINEPREFIX" cmd /c exit 0 \
    </dev/null >out 2>&1 || fail "the next run failed: $(cat out)"
  exec 3>&-
  expect "the next run left the stopped one's Wine running:
$(wine_processes "$folder")" test -z "$(wine_processes "$folder")"
  expect "the next run left $(ls temporary) in TMPDIR" \
    [ -z "$(ls -A temporary)" ]
}

# --stop ends the case's Wine, a program still running in it too, and
# returns once its server has ended, not before.
case_stop_ends_the_case_wine() {
  mkfifo key
  exec 3<>key
  "$WINE_COMMAND" --case cmd /c pause <key >out 2>&1 &
  local server
  wait_until 30 "no server runs for the case" \
    wine_runs "$TMPDIR" wineserver64
  server=$(wine_processes "$TMPDIR" wineserver64)
  server=${server%%:*}
  "$WINE_COMMAND" --stop
  expect "--stop returned with the server running" not running "$server"
  expect "--stop left Wine running:
$(wine_processes "$TMPDIR")" test -z "$(wine_processes "$TMPDIR")"
  exec 3>&-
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

# In a container, whose seccomp profile refuses Linux's fixed address layout
# (personality ADDR_NO_RANDOMIZE), the program runs all the same, and every
# Wine process the build's Wine command starts, the program's interpreter
# too, starts through Wine's preloader: the loader that keeps the top of the
# address space free for Wine before anything else can be mapped there.
case_in_a_container() {
  local refused=$tests/refuse-fixed-layout.pl
  expect "setarch -R is not refused under $refused" \
    not "$refused" setarch -R true 2>/dev/null
  mkfifo key
  "$refused" "$WINE_COMMAND" --case "$PROGRAM" <key >out 2>err &
  local run=$!
  exec 3>key
  wait_until 20 "the program gave no prompt" grep -q 'Press any key' out
  local process exe started=()
  for process in /proc/[0-9]*; do
    tr '\0' '\n' 2>/dev/null <"$process/environ" |
      grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    # A Wine process is one that has Wine's own ntdll.so loaded.
    grep -q '/ntdll\.so$' "$process/maps" 2>/dev/null || continue
    exe=$(readlink "$process/exe") || continue
    started+=("$(tr -s '\0 ' '  ' <"$process/cmdline")-> $exe")
  done
  expect "no Wine process of the case's prefix found" [ ${#started[@]} -gt 1 ]
  expect "started without the preloader: $(printf '\n  %s' "${started[@]}")" \
    not grep -v -- "-> .*preloader" < <(printf '%s\n' "${started[@]}")
  echo x >&3
  exec 3>&-
  local status=0
  wait "$run" || status=$?
  expect_status "$status" 0
  expect "the line is not in the output: $(cat out)" \
    grep -qF 'FUCK YOU, UPX!' out
}

# The build's Wine command, which the build writes, passes the style check
# that every script of the project's passes. What is judged is the command's
# own code: the values the build wrote into it (paths, which may hold a `$`
# or a quote) are data, and stand as a plain word here.
case_command_style() {
  command -v shellcheck >/dev/null || fail "shellcheck is not installed"
  sed "s/^\([a-z_]*\)='.*'\$/\1='value'/" "$WINE_COMMAND" >its-code
  expect "no value of the build's found in $WINE_COMMAND" \
    not cmp -s its-code "$WINE_COMMAND"
  shellcheck --shell=sh its-code >findings 2>&1
  expect "shellcheck has findings in $WINE_COMMAND: $(cat findings)" \
    [ ! -s findings ]
}

main "$@"
