#!/usr/bin/env bash
# The test scripts' comparisons, shown to fail when what they compare
# differs: one that let these through would let a broken program through
# too. (lib.sh says how cases run): comparisons.sh --list | CASE
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

# rejects WHAT COMPARISON...: the comparison, run on its own, fails.
rejects() {
  local what=$1
  shift
  checks=$((checks + 1))
  if ("$@") >/dev/null 2>&1; then fail "the comparison took $what: $*"; fi
}

case_comparisons() {
  printf 'line\n' >line
  printf 'line\n\n' >longer
  printf 'line' >shorter
  printf 'lime\n' >other
  printf 'a line\n' >earlier
  local seen
  for seen in longer shorter other earlier; do
    rejects "$seen bytes than expected" expect_bytes "$seen" 'line\n'
    rejects "$seen bytes than the file" expect_same line "$seen"
  done
  rejects "an empty file" expect_bytes /dev/null 'x'
  rejects "another status" expect_status 1 0
  rejects "a command that fails" expect 'it fails' false
}

main "$@"
