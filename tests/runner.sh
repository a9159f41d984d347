#!/usr/bin/env bash
# How the suite runs its cases and reads their verdicts, driven with
# stand-in cases of fixed behaviour: run-case.sh, verdicts.sh and lib.sh,
# one case per call (lib.sh says how): runner.sh --list | CASE
# RUN_CASE names run-case.sh, VERDICTS_SH verdicts.sh and LIB lib.sh; CTEST
# names ctest, and BUILD_DIR the build tree whose suite this is.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

begin_case() {
  : "${RUN_CASE:?}" "${VERDICTS_SH:?}" "${LIB:?}" "${CTEST:?}" "${BUILD_DIR:?}"
  printf 'the file under test\n' >program
  hash=$(sha256sum <program | cut -d' ' -f1)
}

# What a case started outside its jobs, which lib.sh ends, goes too.
end_case() {
  [ ! -s "$work/left.pid" ] || kill "$(cat "$work/left.pid")" 2>/dev/null || :
}

# run_case COMMAND [OPTION...]: run-case.sh, with the OPTIONs, runs the
# shell COMMAND as the case stand.in, with its output in ./out and its
# status in status.
run_case() {
  status=0
  bash "$RUN_CASE" --scratch "$work/scratch" "${@:2}" stand.in "$work/verdicts" \
    "$work/program" -- bash -c "$1" >out 2>&1 || status=$?
}

# What the stand-in case does, and the verdict run-case.sh must give: the
# exit status and the last line of its output; a record of the file under
# test is left only on a pass.
# shellcheck disable=SC2034
{
  verdict__passes=('echo "PASS: in"' 0 'PASS: in')
  verdict__fails=('echo "FAIL: in: it broke"; exit 1' 1 'FAIL: in: it broke')
  verdict__pass_inside_a_longer_line=('echo "so PASS: in"' 1
    'FAIL: stand.in: no verdict: the case ended with status 0')
  verdict__pass_then_a_failing_status=('echo "PASS: in"; exit 3' 1
    'FAIL: stand.in: said it passed, then ended with status 3')
  verdict__nothing_at_all=('exit 1' 1
    'FAIL: stand.in: no verdict: the case printed nothing and ended with status 1')
  verdict__ended_by_a_signal=('kill -TERM $$' 1
    'FAIL: stand.in: no verdict: the case was ended by signal TERM')
}
case_verdict() {
  local -n row=verdict__$1
  mkdir verdicts
  echo "$hash" >verdicts/stand.in
  run_case "${row[0]}"
  expect_status "$status" "${row[1]}"
  tail -n 1 out >verdict
  expect_bytes verdict "${row[2]}\n"
  if [ "${row[1]}" -eq 0 ]; then
    expect_bytes verdicts/stand.in "$hash\n"
  else
    expect_seeing verdicts/stand.in "a failed case left a record" \
      [ ! -e verdicts/stand.in ]
  fi
}

# A case that this machine cannot run says so, and why: where it may be
# skipped, CTest is told it did not run (77) and the run records why,
# never a pass; a case of the exe, which the release takes only if it
# passed, fails. Each row: run-case.sh's option, the status, the last line.
# shellcheck disable=SC2034
{
  not_run_here__may_skip=(--may-skip 77 'SKIP: in: this machine lacks what it takes')
  not_run_here__a_case_of_the_exe=('' 1
    'FAIL: stand.in: a case of the exe must run, and this one said it cannot here: this machine lacks what it takes')
  not_run_here__then_failing=(--may-skip 1
    'FAIL: stand.in: no verdict: the case ended with status 1' 'exit 1')
}
case_not_run_here() {
  local -n row=not_run_here__$1
  run_case "echo 'SKIP: in: this machine lacks what it takes'; ${row[3]:-exit 0}" \
    ${row[0]:+"${row[0]}"}
  expect_status "$status" "${row[1]}"
  tail -n 1 out >verdict
  expect_bytes verdict "${row[2]}\n"
  expect "a case not run left a record of a pass" [ ! -e verdicts/stand.in ]
  if [ "${row[1]}" -eq 77 ]; then
    expect_bytes verdicts/not-run/stand.in 'this machine lacks what it takes\n'
  else
    expect "a case that failed was recorded as not run" [ ! -e verdicts/not-run/stand.in ]
  fi
}

# Every case that may be skipped is one that CTest is told so of: its test
# has SKIP_RETURN_CODE 77, the status run-case.sh ends a skipped case
# with, so that CTest shows it as not run, never as failed. As CTest lists
# the build tree's tests, from a copy of their lists (a CTest in the build
# tree would write its log beside the running suite's).
case_skips_reach_ctest() {
  mkdir suite
  (cd "$BUILD_DIR" && find . \( -path ./tests/scratch -o -name 'wine-prefix*' \) -prune \
    -o -name CTestTestfile.cmake -exec cp --parents {} "$work/suite" \;) ||
    fail "cannot copy the build tree's lists of tests"
  "$CTEST" --test-dir suite -N --show-only=json-v1 >tests.json 2>ctest.log ||
    fail "ctest cannot list the tests: $(cat ctest.log)"
  python3 - tests.json >wrong 2>count <<'END'
import json, sys
tests = json.load(open(sys.argv[1]))["tests"]
may_skip = [t for t in tests if "--may-skip" in t.get("command", [])]
for test in may_skip:
    codes = [p["value"] for p in test.get("properties", [])
             if p["name"] == "SKIP_RETURN_CODE"]
    if codes != [77]:
        print(test["name"])
print(len(may_skip), file=sys.stderr)
END
  expect_seeing count "no case of the build may be skipped" [ "$(cat count)" -gt 0 ]
  expect_seeing wrong "CTest is not told that these cases may be skipped (SKIP_RETURN_CODE 77)" \
    [ ! -s wrong ]
}

# processes_holding finds a process by its variable's value as it is,
# whatever the value holds that a pattern would take apart (a +, as a path
# may hold), and no process whose value only matches such a pattern.
case_processes_holding_a_value_as_it_is() {
  local value="$work/a+b (c)[d]*.?|{e}"
  MARK=$value sleep 4324 &
  local held=$!
  MARK=$work/aab\ \(c\)\[d\]x.y\|\{e\} sleep 4324 &
  local near=$!
  wait_until 10 "the marked process did not start" running "$held"
  local found
  found=$(processes_holding "MARK=$value")
  expect "processes_holding did not find the process of $value: $found" \
    grep -qx "$held" <<<"$found"
  expect "processes_holding found a process of another value: $found" \
    not grep -qx "$near" <<<"$found"
  kill "$held" "$near"
}

# expect_seeing says, when its check fails, what it was to hold and what
# the file it names holds: the case's evidence, read only then.
case_expect_seeing_shows_its_file() {
  # shellcheck disable=SC2016 # the stand-in's own
  { printf 'source %q\n' "$LIB"; printf '%s\n' 'case_sees() {' \
    '  printf "first line\nsecond line\n" >evidence' \
    '  expect_seeing evidence "it held" true' \
    '  expect_seeing evidence "the file says" false' '}' 'main "$@"'; } >sees.sh
  local status=0
  bash sees.sh sees >out 2>&1 || status=$?
  expect_status "$status" 1
  expect_bytes out 'FAIL: the file says: first line\nsecond line\n'
}

# A case that needs what prerequisite does not know fails, and says so: it
# is never run, nor skipped.
case_prerequisite_unknown() {
  # shellcheck disable=SC2016 # the stand-in's own
  { printf 'source %q\n' "$LIB"; printf '%s\n' 'case_needs() {' \
    '  prerequisite frobnicator' '  expect "it went on" true' '}' 'main "$@"'; } >needs.sh
  local status=0
  bash needs.sh needs >out 2>&1 || status=$?
  expect_status "$status" 1
  expect_seeing out "the unknown need was not named" \
    grep -qx "FAIL: no such prerequisite: frobnicator" out
}

# not takes a command that ran and said no (status 1 to 125) as a refusal,
# and never a crash, a command that could not run or one that said yes.
case_not_refuses_only_refusals() {
  expect "not did not take status 1 as a refusal" not false
  expect "not did not take status 125 as a refusal" not sh -c 'exit 125'
  local tried
  for tried in "sh -c 'kill -SEGV \$\$'" "no-such-command-here" "sh -c 'exit 126'" true; do
    expect "not took $tried for a refusal" eval "! not $tried 2>/dev/null"
  done
}

# A prerequisite that the machine lacks, as in a container whose seccomp
# profile refuses user namespaces and mounts, stops the case before it does
# anything, saying "SKIP" and why; where the machine has it, as a probe of
# this case's own finds, the case goes on. So does one that needs a commit
# of the source's history, which it finds in SOURCE_DIR's repository; one
# it lacks is named.
case_prerequisite() {
  # shellcheck disable=SC2016 # the stand-in's own
  { printf 'source %q\n' "$LIB"; printf '%s\n' 'case_needs() {' \
    '  prerequisite user_namespaces' '  expect "it went on" true' '}' \
    'case_needs_commit() {' '  prerequisite commit "$COMMIT"' \
    '  expect "it went on" true' '}' 'main "$@"'; } >needs.sh
  local status=0
  perl "$(dirname "$LIB")/as-in-a-container.pl" bash needs.sh needs >out 2>&1 || status=$?
  expect_status "$status" 0
  expect_bytes out "SKIP: needs: this machine refuses a user namespace with a mount of its own, in which the case makes its small disk (a container's default seccomp profile refuses them)\n"

  git init -q repo
  git -C repo -c user.name=Tester -c user.email=tester@example.org \
    commit -q --allow-empty -m "A commit" || fail "git commit failed"
  local commit
  commit=$(git -C repo rev-parse HEAD)
  SOURCE_DIR=$work/repo COMMIT=$commit bash needs.sh needs_commit >out 2>&1 ||
    fail "the case of a commit it has did not go on: $(cat out)"
  expect_bytes out 'PASS: needs_commit\n'
  SOURCE_DIR=$work/repo COMMIT=$(printf '1%.0s' $(seq 40)) bash needs.sh needs_commit \
    >out 2>&1 || fail "the case of a commit it lacks failed: $(cat out)"
  expect_seeing out "the case of a commit it lacks did not say it was not run" \
    grep -qx "SKIP: needs_commit: the source is not a git repository with the commit 1\{40\} in its history.*" out

  mkdir probe
  # shellcheck disable=SC2016 # expanded by that sh
  unshare --user --map-root-user --mount sh -c 'mount -t tmpfs tmpfs "$1"' sh probe \
    2>/dev/null || prerequisite user_namespaces
  bash needs.sh needs >out 2>&1 || fail "the case did not go on: $(cat out)"
  expect_bytes out 'PASS: needs\n'
}

# A name that is not one of a script's cases, as a stale list would give,
# fails before the case runs: a variant the case lacks, a case with
# variants named without one, a case without variants named with one. The
# cases it has run and pass.
# shellcheck disable=SC2034
{
  names__unknown_variant=(rows.third 1 'FAIL: no such case: rows.third')
  names__variants_not_named=(rows 1 'FAIL: no such case: rows (it has variants: rows.VARIANT)')
  names__variant_of_a_plain_case=(plain.first 1 'FAIL: no such case: plain.first')
  names__unknown_case=(other 1 'FAIL: no such case: other')
  names__a_line_of_a_table=(rows.first 0 'PASS: rows.first')
  names__a_function_of_a_table=(rows.second 0 'PASS: rows.second')
  names__a_plain_case=(plain 0 'PASS: plain')
}
case_names() {
  local -n row=names__$1
  { printf 'source %q\n' "$LIB"
    printf '%s\n' 'rows__first=(1)' 'rows__second() { :; }' \
      'case_rows() { expect "it ran" true; }' 'case_plain() { expect "it ran" true; }' \
      'main "$@"'; } >names.sh
  local status=0
  bash names.sh "${row[0]}" >out 2>&1 || status=$?
  expect_status "$status" "${row[1]}"
  expect_bytes out "${row[2]}\n"
}

# A case that ends without a verdict because a write found the disk full
# says that the disk is full, and of TMPDIR, not only that it printed little.
case_verdict_on_a_full_disk() {
  mkdir temporary
  TMPDIR=$work/temporary run_case "echo \"mktemp: failed to create directory via template 'x': No space left on device\" >&2; exit 1"
  expect_status "$status" 1
  tail -n 1 out >verdict
  expect_seeing verdict "the verdict does not say the disk is full" grep -qF \
    "FAIL: stand.in: no verdict: the disk is full: a write failed with \"No space left on device\" (TMPDIR is $work/temporary, " verdict
}

# A case's sockets go in a folder whose path stays short, however long
# TMPDIR is, and the folder goes with the case: a socket's path takes at
# most 107 bytes, and what the cases start adds about 47 to the folder's
# (gpg-agent's, say). TMPDIR of these lengths, in bytes:
# shellcheck disable=SC2034
{
  sockets__temporary_folder_of_70_bytes=(70)
  sockets__temporary_folder_of_120_bytes=(120)
  sockets__temporary_folder_of_250_bytes=(250)
}
case_sockets() {
  local -n length=sockets__$1
  # The case's own folder, or where the user's TMPDIR is already longer
  # than that, the case's sockets' folder, whose path is short.
  local long=$work/
  [ ${#long} -lt "${length[0]}" ] || long=$SOCKETS/
  long+=$(printf 'l%.0s' $(seq $((length - ${#long}))))
  mkdir "$long"
  expect "TMPDIR is not of ${length[0]} bytes" [ ${#long} -eq "${length[0]}" ]
  # shellcheck disable=SC2016 # expanded by the stand-in
  TMPDIR=$long SEEN=$work/sockets run_case 'echo "$SOCKETS" >"$SEEN" &&
    [ $((${#SOCKETS} + 47)) -le 107 ] && touch "$SOCKETS/socket" && echo "PASS: in"'
  expect "the sockets' folder $(cat sockets) is too long" [ "$status" -eq 0 ]
  expect "the sockets' folder $(cat sockets) was left" [ ! -e "$(cat sockets)" ]
  expect "the case's temporary folder was left in TMPDIR: $(ls -A "$long")" \
    [ -z "$(ls -A "$long")" ]
}

# After a hard stop, what the cases had made outside the build tree (their
# folders in TMPDIR, named in the scratch folder) and their copies of the
# Wine prefix go when the next run begins, and so do the last run's verdicts.
case_begin_clears_what_a_hard_stop_left() {
  mkdir -p temporary/case.left scratch/running scratch/prefixes/a.case verdicts
  echo "$work/temporary/case.left" >scratch/running/case.left
  echo "$hash" >verdicts/stand.in
  # What the stopped case had started, as Wine's server, runs on.
  (TMPDIR=$work/temporary/case.left exec sleep 300 &
    echo $! >left.pid)
  bash "$VERDICTS_SH" begin "$work/verdicts" "$work/scratch" >out 2>&1 ||
    fail "begin failed: $(cat out)"
  local left
  for left in temporary/case.left scratch/running/case.left \
    scratch/prefixes verdicts; do
    expect "begin left $left" [ ! -e "$left" ]
  done
  wait_until 5 "begin left the stopped case's process $(cat left.pid) running" \
    not running "$(cat left.pid)"
}

# While a case of the build tree is running, as when a second run is
# started beside the first, begin refuses and takes nothing from under it;
# once the case has ended, begin goes ahead.
# A row: run-case.sh's options before the case's name, which begin must
# step over as run-case.sh takes them (a stand-in Wine command, which does
# nothing).
# shellcheck disable=SC2034
{
  begin_refuses_while_a_case_runs__with_no_options=()
  begin_refuses_while_a_case_runs__with_options_of_more_words=(--own-wine WINE --may-skip)
}

case_begin_refuses_while_a_case_runs() {
  local -n options=begin_refuses_while_a_case_runs__$1
  mkdir verdicts scratch scratch/prefixes
  echo "$hash" >verdicts/other.case
  printf '#!/bin/sh\n' >no-wine
  chmod +x no-wine
  # shellcheck disable=SC2016 # expanded by the stand-in
  STARTED=$work/started ENDED=$work/ended run_case 'echo "$TMPDIR" >"$STARTED"
    while [ ! -e "$ENDED" ]; do sleep 0.1; done; echo "PASS: in"' \
    "${options[@]/#WINE/$work/no-wine}" &
  local running=$! status=0
  wait_for "$running" "the stand-in case did not start" [ -s started ]
  bash "$VERDICTS_SH" begin "$work/verdicts" "$work/scratch" >out 2>&1 || status=$?
  expect_status "$status" 1
  expect_seeing out "begin did not name the running case" grep -qx \
    "FAIL: a run of this build tree's suite is going on: its case stand.in (process [0-9]*) is running. Let that run end, then run again." out
  expect "begin took the running case's folder" [ -d "$(cat started)" ]
  expect "begin took the last run's verdicts" [ -e verdicts/other.case ]
  touch ended
  wait "$running"
  bash "$VERDICTS_SH" begin "$work/verdicts" "$work/scratch" >out 2>&1 ||
    fail "begin failed once the case had ended: $(cat out)"
}

# A case that fails still ends all it started, what no longer is its child
# too, as a run-case.sh that ended without its clean-up leaves.
case_failing_case_ends_what_it_started() {
  # shellcheck disable=SC2016 # the script's own
  { printf 'source %q\n' "$LIB"; printf '%s\n' 'case_leaves() {' \
    '  (sleep 300 & echo $! >"$LEFT")' '  fail "it broke"' '}' 'main "$@"'; } \
    >leaves.sh
  local status=0
  LEFT=$work/left.pid bash leaves.sh leaves >out 2>&1 || status=$?
  expect_status "$status" 1
  expect_seeing out "the case did not start what it leaves" [ -s left.pid ]
  # Its clean-up is the case's last act, which may still be going on.
  wait_until 5 "the failed case left process $(cat left.pid) running" \
    not running "$(cat left.pid)"
}

# complete passes only when every case named has its record, and names
# those that have none: the first of them too.
case_complete_needs_every_record() {
  mkdir verdicts
  touch verdicts/b verdicts/c
  printf '%s\n' a b c >cases.list
  local status=0
  bash "$VERDICTS_SH" complete "$work/verdicts" cases.list >out 2>&1 || status=$?
  expect_status "$status" 1
  expect_seeing out "complete did not name the case with no record" \
    grep -qx '  a' out
  # A case not run on this machine is named, with why, and fails nothing;
  # beside it, a case with no record still fails the run.
  rm verdicts/b
  mkdir verdicts/not-run
  echo "this machine lacks it" >verdicts/not-run/b
  status=0
  bash "$VERDICTS_SH" complete "$work/verdicts" cases.list >out 2>&1 || status=$?
  expect_status "$status" 1
  expect_seeing out "complete did not name the case with no record" \
    grep -qx '  a' out
  touch verdicts/a
  status=0
  bash "$VERDICTS_SH" complete "$work/verdicts" cases.list >out 2>&1 || status=$?
  expect_status "$status" 0
  expect_seeing out "complete did not name the case not run, and why" \
    grep -qx '  b: this machine lacks it' out
}

# A script's case that checks nothing fails, and says so.
case_script_case_that_checks_nothing() {
  printf 'source %q\n%s\n' "$LIB" 'case_idle() { :; }; main "$@"' >script.sh
  local status=0
  bash script.sh idle >out 2>&1 || status=$?
  expect_status "$status" 1
  expect_bytes out 'FAIL: idle checked nothing\n'
}

main "$@"
