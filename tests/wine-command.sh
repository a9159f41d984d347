#!/usr/bin/env bash
# The build's own Wine command (cmake/wine.sh.in): the prefixes it makes,
# the runs it cleans up after, its server, and its code, one case per call
# (lib.sh says how): wine-command.sh --list | CASE
# WINE_COMMAND names the build's Wine command, CMAKE cmake and WINE_SET_UP
# the script that makes a prefix; each case has a Wine prefix of its own in
# WINEPREFIX, and no display.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

begin_case() {
  : "${WINE_COMMAND:?}" "${WINEPREFIX:?}" "${CMAKE:?}" "${WINE_SET_UP:?}"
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
  expect_seeing out "the set-up did not say that the disk is full" \
    grep -qF "the disk is full" out
  expect "the half-made prefix is still there" [ ! -e prefix ]
}

# A prefix that has worked is checked again by running Wine in it only
# once Wine's version or a file of the prefix has changed since, in its
# size or, as an edit of the same length leaves it, its time: an
# unchanged one is taken at once. A stand-in for Wine answers as the
# prefix's command interpreter does, and writes down each program it runs.
# shellcheck disable=SC2016 # the stand-in's own variables
case_set_up_checks_again_once_changed() {
  mkdir stand-in
  printf '%s\n' '#!/bin/sh' \
    'if [ "$1" = --version ]; then echo "wine-$WINE_VERSION"; exit; fi' \
    'echo "$2" >>"$RUNS"' \
    "printf '%s\\n' 'answered C:\\windows\\system32\\cmd.exe C:\\windows\\system32;C:\\windows'" \
    >stand-in/wine
  chmod +x stand-in/wine
  # A prefix as an earlier set-up left it, made and not yet checked so.
  mkdir -p prefix/drive_c/windows/system32
  : >prefix/drive_c/windows/system32/cmd.exe
  echo 'WINE REGISTRY Version 2' >prefix/system.reg
  : >prefix/.made
  local check expected=0
  for check in first unchanged registry_changed unchanged same_size_changed \
    unchanged wine_changed; do
    case $check in
      first | *_changed) expected=$((expected + 1)) ;;
    esac
    [ "$check" != registry_changed ] || echo '[Software]' >>prefix/system.reg
    # The same bytes' length, one second later than the file's own time.
    if [ "$check" = same_size_changed ]; then
      sed -i 's/Software/Hardware/' prefix/system.reg
      touch -d "@$(($(stat -c %Y prefix/system.reg) + 1))" prefix/system.reg
    fi
    local version=8.0
    [ "$check" != wine_changed ] || version=9.0
    RUNS=$work/runs WINE_VERSION=$version \
      "$CMAKE" -DWINE="$work/stand-in/wine" -DWINESERVER=true \
      -DPREFIX="$work/prefix" -P "$WINE_SET_UP" >out 2>&1 ||
      fail "the $check check failed: $(cat out)"
    expect "after the $check check Wine had run $(wc -l <runs 2>/dev/null || echo 0) times, expected $expected" \
      [ "$(wc -l <runs 2>/dev/null || echo 0)" -eq "$expected" ]
  done
}

# wine_runs VARIABLE=VALUE [EXE]: there is such a process (lib.sh's
# wine_processes).
wine_runs() {
  [ -n "$(wine_processes "$@")" ]
}

# A run of the build's Wine command leaves no folder of its own in TMPDIR
# when it ends, nor anything running. One stopped hard (kill -9), which had
# no time to clean up, leaves its server and its folder, and the next run
# ends that server and removes the folder.
case_after_a_hard_stop() {
  # A copy of the Wine command with records of its own: any run of the
  # build's would clean up the stopped one, another case's too, before
  # this case looks at what it left.
  local wine_command=$work/wine
  sed "s|^runs=.*|runs='$work/runs'|" "$WINE_COMMAND" >"$wine_command"
  chmod +x "$wine_command"
  local WINE_COMMAND=$wine_command
  mkdir temporary
  TMPDIR=$work/temporary "$WINE_COMMAND" --prefix "$WINEPREFIX" cmd /c exit 0 \
    </dev/null >out 2>&1 || fail "a run failed: $(cat out)"
  expect "a run that ended left $(ls temporary) in TMPDIR" \
    [ -z "$(ls -A temporary)" ]

  # Its pause waits on a pipe that nobody writes to.
  mkfifo key
  exec 3<>key
  TMPDIR=$work/temporary "$WINE_COMMAND" --prefix "$WINEPREFIX" \
    cmd /c pause <key >said 2>&1 &
  local run=$! folder
  # Its prompt says that it runs, in its folder, with its server.
  wait_for "$run" "the run gave no prompt" grep -q 'Press any key' said
  folder=$(compgen -G "$work/temporary/wine.*") ||
    fail "the run made no folder in TMPDIR: $(ls -A temporary)"
  expect "the run started no server" wine_runs "TMPDIR=$folder" wineserver64
  # Only the command itself is stopped: what it started runs on.
  kill -KILL "$run"
  expect "the stopped run's server ended with it" \
    test -n "$(wine_processes "TMPDIR=$folder" wineserver64)"

  TMPDIR=$work/temporary "$WINE_COMMAND" --prefix "$WINEPREFIX" cmd /c exit 0 \
    </dev/null >out 2>&1 || fail "the next run failed: $(cat out)"
  exec 3>&-
  expect "the next run left the stopped one's Wine running:
$(wine_processes "TMPDIR=$folder")" test -z "$(wine_processes "TMPDIR=$folder")"
  expect "the next run left $(ls temporary) in TMPDIR" \
    [ -z "$(ls -A temporary)" ]
}

# A free record that names a folder the Wine command did not make, though
# its name looks like one of its own, as a stranger's wine.backup: the next
# run takes neither the folder nor what runs with it for its TMPDIR. Nor
# when it holds the mark a run leaves in its folder, but for another
# folder's name, as a copy of a run's folder under another name does.
# shellcheck disable=SC2034
{
  record_of_a_folder_not_its_own__unmarked=('')
  record_of_a_folder_not_its_own__copy_of_a_run_folder=(wine.Ab12Cd)
}
case_record_of_a_folder_not_its_own() {
  local -n row=record_of_a_folder_not_its_own__$1
  local runs
  runs=$(bash -c "$(grep '^runs=' "$WINE_COMMAND")"' && printf %s "$runs"')
  [ -d "$runs" ] || fail "no folder of the Wine command's records: $runs"
  mkdir -p elsewhere/wine.backup
  echo "the user's own" >elsewhere/wine.backup/kept
  [ -z "${row[0]}" ] ||
    echo "${row[0]}" >elsewhere/wine.backup/.made-by-a-run-of-the-wine-command
  (TMPDIR=$work/elsewhere/wine.backup exec sleep 300 &
    echo $! >kept.pid)
  local record=$runs/wine.${RANDOM}x
  printf '%s\n' "$work/elsewhere/wine.backup" >"$record"
  "$WINE_COMMAND" --prefix "$WINEPREFIX" cmd /c exit 0 </dev/null >out 2>&1 ||
    fail "a run failed: $(cat out)"
  rm -f "$record"
  expect "the run took away a folder it did not make" \
    [ "$(cat elsewhere/wine.backup/kept 2>&1)" = "the user's own" ]
  expect "the run ended a process it did not start" running "$(cat kept.pid)"
  kill "$(cat kept.pid)"
}

# --stop ends the case's Wine, a program still running in it too, and
# returns once its server has ended, not before.
case_stop_ends_the_case_wine() {
  mkfifo key
  exec 3<>key
  "$WINE_COMMAND" --case cmd /c pause <key >out 2>&1 &
  local run=$! server
  wait_for "$run" "the program gave no prompt" grep -q 'Press any key' out
  expect "no server runs for the case" wine_runs "TMPDIR=$TMPDIR" wineserver64
  server=$(wine_processes "TMPDIR=$TMPDIR" wineserver64)
  server=${server%%:*}
  "$WINE_COMMAND" --stop
  expect "--stop returned with the server running" not running "$server"
  expect "--stop left Wine running:
$(wine_processes "TMPDIR=$TMPDIR")" test -z "$(wine_processes "TMPDIR=$TMPDIR")"
  exec 3>&-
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
  expect_seeing findings "shellcheck has findings in $WINE_COMMAND" \
    [ ! -s findings ]
}

main "$@"
