#!/usr/bin/env bash
# Runs the built program as a user would, one case per call:
#   host.sh CASE [ARG...]
# PROGRAM names the program and PAUSE_DIR the folder holding the stand-in
# PAUSE command, which goes first on PATH.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

: "${PROGRAM:?}" "${PAUSE_DIR:?}"
export PATH="$PAUSE_DIR:$PATH"
export PAUSE_LOG="$work/pause.log"
unset PAUSE_SAY PAUSE_DELAY_MS PAUSE_END_SHELL

line='FUCK YOU, UPX!\n'

# run [ARG...]: the program with stdout in ./out and stderr in ./err.
run() {
  status=0
  "$PROGRAM" "$@" >out 2>err || status=$?
}

case_line() {
  run
  expect_status "$status" 0
  expect_bytes out "$line"
  expect_bytes err ''
}

# Arguments are never read, whatever they look like, and none is run.
case_arguments() {
  local -a args
  case $1 in
    options) args=(--help -h /? --version -v -- -) ;;
    empty) args=('' '' '') ;;
    metacharacters)
      # shellcheck disable=SC2016 # left unexpanded, for the program to ignore
      args=('; touch ran' '$(touch ran)' '`touch ran`' '| touch ran'
        '&& touch ran' '> ran' '%COMSPEC%' '*') ;;
    many) mapfile -t args < <(seq 1 5000) ;;
    *) fail "no such argument list: $1" ;;
  esac
  run "${args[@]}"
  expect_status "$status" 0
  expect_bytes out "$line"
  expect_bytes err ''
  expect_bytes pause.log 'start args=0 stdout=file:0\nend\n'
  [ ! -e ran ] || fail "an argument was run"
}

case_command_runs_once_without_arguments() {
  run
  expect_bytes pause.log 'start args=0 stdout=file:0\nend\n'
}

# The line stays in the program's buffer while the command runs, so what the
# command prints lands in the file first.
case_line_not_flushed_before_command() {
  export PAUSE_SAY='Press a key'$'\n'
  run
  expect_status "$status" 0
  expect_bytes pause.log 'start args=0 stdout=file:0\nend\n'
  expect_bytes out "Press a key\\n$line"
}

case_waits_for_command() {
  export PAUSE_DELAY_MS=1000
  run
  expect_status "$status" 0
  expect_bytes pause.log 'start args=0 stdout=file:0\nend\n'
}

# The shell's complaint about the missing command is the shell's own; the
# program still writes its line and succeeds.
case_no_pause_command() {
  mkdir nothing
  PATH="$work/nothing" run
  expect_status "$status" 0
  expect_bytes out "$line"
  [ ! -e pause.log ] || fail "a PAUSE was found"
}

# A shell that dies by a signal makes system() say so; the program still
# writes its line and succeeds.
case_shell_ended_by_signal() {
  export PAUSE_END_SHELL=1
  run
  expect_status "$status" 0
  expect_bytes out "$line"
  expect_bytes err ''
  expect_bytes pause.log 'start args=0 stdout=file:0\n'
}

case_stdout_closed() {
  status=0
  "$PROGRAM" >&- 2>err || status=$?
  expect_status "$status" 0
  expect_bytes err ''
  expect_bytes pause.log 'start args=0 stdout=closed\nend\n'
}

case_stdout_unwritable() {
  status=0
  "$PROGRAM" >/dev/full 2>err || status=$?
  expect_status "$status" 0
  expect_bytes err ''
  expect_bytes pause.log 'start args=0 stdout=other\nend\n'
}

run_case "$@"
