#!/usr/bin/env bash
# Runs the program built for this machine as a user would, one case per call
# (lib.sh says how): host.sh --list | CASE
# PROGRAM names the program and PAUSE_DIR the folder holding the stand-in
# PAUSE command, which goes first on PATH.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

line='FUCK YOU, UPX!\n'

# Every case starts with the stand-in first on PATH, its log in the case's
# folder, and none of its settings.
begin_case() {
  : "${PROGRAM:?}" "${PAUSE_DIR:?}"
  export PATH="$PAUSE_DIR:$PATH" PAUSE_LOG=$work/pause.log
  unset PAUSE_SAY PAUSE_DELAY_MS PAUSE_END_SHELL
}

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

# Arguments are never read, whatever they look like, and none is run. The
# tables are read by their names; the metacharacters stay unexpanded, for
# the program to ignore.
# shellcheck disable=SC2034,SC2016
{
  arguments__options=(--help -h /? --version -v -- -)
  arguments__empty=('' '' '')
  arguments__metacharacters=('; touch ran' '$(touch ran)' '`touch ran`'
    '| touch ran' '&& touch ran' '> ran' '%COMSPEC%' '*')
  mapfile -t arguments__many < <(seq 1 5000)
}
case_arguments() {
  local -n args=arguments__$1
  run "${args[@]}"
  expect_status "$status" 0
  expect_bytes out "$line"
  expect_bytes err ''
  expect_bytes pause.log 'start args=0 stdout=file:0\nend\n'
  expect "no argument was run" [ ! -e ran ]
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
  expect "no PAUSE was found" [ ! -e pause.log ]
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

# An interrupt from the terminal, which goes to the whole process group,
# reaches the command that the pause runs: the program leaves interrupts as
# it found them, so the stand-in ends there, before its end. How the program
# itself ends then is the platform's system() call's doing, so it is shown,
# not checked. The program starts with the interrupt's default action even
# where the suite itself was started with it ignored.
case_interrupted() {
  export PAUSE_DELAY_MS=10000
  setsid env --default-signal=INT "$PROGRAM" >out 2>err &
  local program=$!
  wait_for "$program" "the stand-in did not start" test -s pause.log
  kill -INT -- -"$program"
  status=0
  wait "$program" || status=$?
  expect_bytes pause.log 'start args=0 stdout=file:0\n'
  echo "After the interrupt the program ended with status $status."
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

main "$@"
