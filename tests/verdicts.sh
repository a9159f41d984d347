#!/usr/bin/env bash
# Whether every case gave a passing verdict in the last run:
#   verdicts.sh RECORDS NAME...
# RECORDS holds a record for each case that passed since the run began. A
# case with none failed, was disabled, or was never reached: the run may
# have been stopped before its end, and then it did not pass.
set -euo pipefail
records=$1
shift
missing=()
for name in "$@"; do
  [ -f "$records/$name" ] || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: the last run gave no passing verdict for ${#missing[@]} of" \
    "its $# cases: they failed, were disabled, or were never run (was the" \
    "run stopped before its end?):"
  printf '  %s\n' "${missing[@]}"
  exit 1
fi
echo "All $# cases gave a passing verdict in the last run."
