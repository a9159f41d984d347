# shellcheck shell=bash
# Helpers shared by the test scripts: each case runs in a scratch folder of
# its own and stops at the first expectation that does not hold.
set -euo pipefail

work=$(mktemp -d)
cd "$work"

# Whatever a case left running goes with it. A script that knows of more to
# stop defines end_case, which is handed the case's exit status.
on_exit() {
  local status=$? job
  for job in $(jobs -p); do
    kill "$job" 2>/dev/null || true
  done
  if declare -F end_case >/dev/null; then end_case "$status"; fi
  rm -rf "$work"
}
trap on_exit EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_status ACTUAL EXPECTED
expect_status() {
  [ "$1" -eq "$2" ] || fail "exit status $1, expected $2"
}

# expect_same EXPECTED ACTUAL: the two files hold the same bytes.
expect_same() {
  if ! cmp -s "$1" "$2"; then
    {
      echo "FAIL: $2 is not as expected"
      echo "expected:"
      od -An -c "$1"
      echo "actual:"
      od -An -c "$2"
    } >&2
    exit 1
  fi
}

# expect_bytes FILE BYTES: FILE holds exactly BYTES (printf %b escapes).
expect_bytes() {
  printf '%b' "$2" >"$work/.expected"
  expect_same "$work/.expected" "$1"
}

# wait_until SECONDS WHAT COMMAND...: runs COMMAND every tenth of a second
# until it succeeds, and fails with "WHAT" when SECONDS have gone by first.
wait_until() {
  local tries=$(($1 * 10)) what=$2
  shift 2
  until "$@"; do
    ((tries-- > 0)) || fail "$what"
    sleep 0.1
  done
}

# run_case NAME [ARG...]: runs case_NAME, which the script has defined.
run_case() {
  local name=$1
  shift
  declare -F "case_$name" >/dev/null || fail "no such case: $name"
  "case_$name" "$@"
  echo "PASS: $name $*"
}
