#!/usr/bin/env bash
# Runs one case for CTest and gives its verdict:
#
#   run-case.sh --scratch DIR [--wine TEMPLATE WINE_COMMAND |
#               --own-wine WINE_COMMAND] [--display] [--may-skip]
#               NAME VERDICTS PROGRAM -- COMMAND...
#
# NAME is the case as CTest knows it, PREFIX.CASE. It passes only when
# COMMAND says "PASS: CASE" on a line of its own and then ends with status 0;
# a case that gives no verdict at all fails saying how it ended. On a pass,
# VERDICTS/NAME gets the SHA-256 of PROGRAM, the file under test: the suite's
# record that this very file passed this case.
#
# Each case has a temporary folder of its own (TMPDIR), and a folder for the
# sockets of what it starts (SOCKETS), whose path stays short and plain
# whatever TMPDIR is: TMPDIR itself when that is short and plain, else a folder
# in /tmp. Both go when the case ends, however it ends, and so does all that
# the case started. DIR, in the build tree, keeps what a case has made outside
# it while it runs: the names of its folders in TMPDIR and /tmp (DIR/running),
# and its copy of the Wine prefix (DIR/prefixes), so that after a hard stop the
# next run can clear them (verdicts.sh begin). With --wine the case has a Wine
# of its own: a copy of the prefix TEMPLATE, and a wineserver that no other
# case can reach or end; it runs Wine with the build's Wine command
# WINE_COMMAND (wine --case), which also ends that server. With --own-wine the
# case's prefix folder is empty, for a case that makes a prefix itself and so
# need not wait for the template. With --display it has an X display of its own
# (Xvfb); without, none.
#
# A case that this machine cannot run says "SKIP: CASE: WHY" and ends with
# status 0. With --may-skip that is recorded in VERDICTS/not-run/NAME, with
# WHY, and this ends with status 77, which CTest shows as skipped; without
# it (a case of the exe, which the release takes only if it passed) that
# fails.
set -uo pipefail
# free_kilobytes and remove_tree, which the scripts share.
# shellcheck source=scripts/lib.sh
source "${0%/*}/../scripts/lib.sh"

fail() {
  echo "FAIL: $*"
  exit 1
}

scratch='' template='' wine_command='' display='' may_skip=''
while [ "$#" -gt 0 ]; do
  case $1 in
    --may-skip) may_skip=yes && shift ;;
    --scratch) scratch=$2 && shift 2 ;;
    --wine) template=$2 wine_command=$3 && shift 3 ;;
    --own-wine) wine_command=$2 && shift 2 ;;
    --display) display=yes && shift ;;
    *) break ;;
  esac
done
if [ -z "$scratch" ] || [ "$#" -lt 5 ] || [ "$4" != -- ]; then
  fail "usage: $0 --scratch DIR [--wine TEMPLATE WINE_COMMAND | --own-wine WINE_COMMAND] [--display] [--may-skip] NAME VERDICTS PROGRAM -- COMMAND..."
fi
name=$1 verdicts=$2 program=$3
shift 4
verdict="PASS: ${name#*.}"
# A case that is still running then is ended, and says so, before CTest's
# own time limit would end this script with no word.
seconds=${CASE_SECONDS:-170}

# (Each made, or removed, only where it needs to be: a process each for
# every case adds up.)
for folder in "$verdicts" "$scratch/running" "$scratch/prefixes" "$scratch/output"; do
  [ -d "$folder" ] || mkdir -p "$folder" || fail "$name: cannot make $folder"
done
for record in "$verdicts/$name" "$verdicts/not-run/$name"; do
  [ ! -e "$record" ] || rm -f "$record" || fail "$name: cannot remove $record"
done
temporary=${TMPDIR:-/tmp}
TMPDIR=$(mktemp -d "$temporary/case.XXXXXX" 2>&1) ||
  fail "$name: cannot make a temporary folder in $temporary (TMPDIR): $TMPDIR"
export TMPDIR
prefix='' xvfb='' running='' sockets=''
# What this case has made outside the build tree, by name: the next run
# clears what a hard stop left.
made_outside=$scratch/running/${TMPDIR##*/}
printf '%s\n' "$TMPDIR" >"$made_outside"
# The case's output stays in the build tree: a full TMPDIR must not take
# the case's last words with it.
output=$scratch/output/${TMPDIR##*/}

# shellcheck disable=SC2317 # run by the trap
end_case() {
  # A second signal, as when Ctrl+C reaches the whole process group, must
  # not cut the clean-up short.
  trap '' INT TERM HUP
  if [ -n "$running" ]; then
    kill -TERM "$running" 2>/dev/null
    wait "$running" 2>/dev/null
  fi
  if [ -n "$prefix" ]; then
    WINEPREFIX=$prefix "$wine_command" --stop 2>/dev/null
    rm -rf "$prefix"
  fi
  if [ -n "$xvfb" ]; then
    kill -TERM "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  [ -z "$sockets" ] || rm -rf "$sockets"
  remove_tree "$TMPDIR"
  rm -f "$made_outside" "$output"
}
trap end_case EXIT

# A socket's path takes at most 107 bytes, and what the cases start puts
# about 30 after the folder's; and some tools (a build, say) take no path
# that holds a space or letters beyond ASCII.
# (Plain, it is as many bytes as letters.)
if [[ ! $TMPDIR =~ [^A-Za-z0-9/._+-] ]] && [ "${#TMPDIR}" -le 60 ]; then
  SOCKETS=$TMPDIR
else
  sockets=$(mktemp -d /tmp/sockets.XXXXXX 2>&1) ||
    fail "$name: TMPDIR is too long to hold sockets, and a folder in /tmp cannot be made for them: $sockets"
  printf '%s\n' "$sockets" >>"$made_outside"
  SOCKETS=$sockets
fi
export SOCKETS
for signal in INT TERM HUP; do
  # shellcheck disable=SC2064 # the signal's name, fixed now
  trap "echo 'FAIL: $name: no verdict: the case was interrupted ($signal)'; exit 1" "$signal"
done

if [ -n "$wine_command" ]; then
  [ -z "$template" ] || [ -f "$template/system.reg" ] ||
    fail "$name: no Wine prefix at $template"
  # A folder of this run's own, even when another run of the same case is
  # going on in this build tree.
  folder=$scratch/prefixes
  prefix=$(mktemp -d "$folder/$name.XXXXXX") ||
    fail "$name: cannot make a folder in $folder"
fi
if [ -n "$template" ]; then
  # Hard links cost nothing, and Wine adds files rather than changing them,
  # but for its registry, which it rewrites in place: that is copied.
  { rmdir "$prefix" && cp -al "$template" "$prefix"; } 2>/dev/null ||
    { rm -rf "$prefix" && cp -a "$template" "$prefix"; } ||
    fail "$name: cannot copy the Wine prefix"
  for registry in "$template"/*.reg; do
    cp --remove-destination "$registry" "$prefix/" ||
      fail "$name: cannot copy $registry"
  done
fi
[ -z "$prefix" ] || export WINEPREFIX=$prefix

unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
if [ -n "$display" ]; then
  command -v Xvfb >/dev/null || fail "$name: Xvfb is not installed (Debian's xvfb)"
  command -v xauth >/dev/null || fail "$name: xauth is not installed (Debian's xauth)"
  # Only those who hold the cookie may use the display; it has no socket in
  # the file system, so it leaves nothing behind there either.
  export XAUTHORITY=$TMPDIR/xauthority
  # Made empty first, so that xauth has no missing file to speak of.
  : >"$XAUTHORITY"
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
  Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -nolisten unix \
    -screen 0 1024x768x24 3>"$TMPDIR/display" 2>"$TMPDIR/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do
    [ -s "$TMPDIR/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$TMPDIR/display" ] ||
    fail "$name: no X display came up: $(cat "$TMPDIR/xvfb.log")"
  DISPLAY=:$(tr -d '\n' <"$TMPDIR/display")
  export DISPLAY
  xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
fi

# In the background, so that a signal to this script is taken at once.
timeout --kill-after=5 "$seconds" "$@" >"$output" 2>&1 &
running=$!
wait "$running"
status=$?
running=''
# Read by the shell: a process for each of some 250 cases adds up.
seen='' part=''
# (A NUL byte, which no shell variable holds, is left out.)
while IFS= read -r -d '' part; do seen+=$part; done <"$output"
seen+=$part
seen=${seen//$'\r'/}
seen=${seen%"${seen##*[!$'\n']}"}
printf '%s\n' "$seen"

if [[ $'\n'$seen$'\n' == *$'\n'"$verdict"$'\n'* ]]; then
  [ "$status" -eq 0 ] || fail "$name: said it passed, then ended with status $status"
  { hash=$(sha256sum <"$program") && { [ -d "$verdicts" ] || mkdir -p "$verdicts"; } &&
    printf '%s\n' "${hash%% *}" >"$verdicts/$name"; } ||
    fail "$name: cannot record the verdict"
  exit 0
fi
grep -q '^FAIL: ' <<<"$seen" && exit 1
skipped=$(grep -m 1 "^SKIP: ${name#*.}: " <<<"$seen")
if [ -n "$skipped" ] && [ "$status" -eq 0 ]; then
  why=${skipped#"SKIP: ${name#*.}: "}
  [ -n "$may_skip" ] ||
    fail "$name: a case of the exe must run, and this one said it cannot here: $why"
  { mkdir -p "$verdicts/not-run" && printf '%s\n' "$why" >"$verdicts/not-run/$name"; } ||
    fail "$name: cannot record that it was not run"
  exit 77
fi
if grep -q 'No space left on device' <<<"$seen"; then
  free=$(free_kilobytes "$temporary")
  fail "$name: no verdict: the disk is full: a write failed with \"No space left on device\" (TMPDIR is $temporary, ${free:-?} kB free there now)"
fi
if [ "$status" -eq 124 ]; then
  fail "$name: no verdict: still running after $seconds seconds, so it was ended"
elif [ "$status" -gt 128 ] && [ "$status" -le 192 ]; then
  fail "$name: no verdict: the case was ended by signal $(kill -l "$((status - 128))")"
fi
if [ -z "$seen" ]; then
  fail "$name: no verdict: the case printed nothing and ended with status $status"
fi
fail "$name: no verdict: the case ended with status $status"
