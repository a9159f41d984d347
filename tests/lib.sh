# Helpers shared by the test scripts: each case runs in a scratch folder of
# its own and stops at the first expectation that does not hold.
set -euo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_status ACTUAL EXPECTED
expect_status() {
  [ "$1" -eq "$2" ] || fail "exit status $1, expected $2"
}

# expect_bytes FILE BYTES: FILE holds exactly BYTES (printf %b escapes).
expect_bytes() {
  printf '%b' "$2" >"$work/.expected"
  if ! cmp -s "$work/.expected" "$1"; then
    {
      echo "FAIL: $1 is not as expected"
      echo "expected:"
      od -An -c "$work/.expected"
      echo "actual:"
      od -An -c "$1"
    } >&2
    exit 1
  fi
}

# run_case NAME [ARG...]: runs case_NAME, which the script has defined.
run_case() {
  local name=$1
  shift
  declare -F "case_$name" >/dev/null || fail "no such case: $name"
  "case_$name" "$@"
  echo "PASS: $name $*"
}
