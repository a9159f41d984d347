#!/usr/bin/env bash
# The verdicts of a run, at its two ends:
#
#   verdicts.sh begin RECORDS SCRATCH
#   verdicts.sh complete RECORDS NAME...
#
# begin, before the first case, clears the last run's records, and what the
# cases of an earlier run left when it was stopped hard (run-case.sh names
# it in SCRATCH): the run that begins holds the build, so nothing else uses
# them. complete says whether every case NAME gave a passing verdict since:
# RECORDS holds a record for each case that did. A case with none failed,
# was disabled, or was never reached: the run may have been stopped before
# its end, and then it did not pass.
set -euo pipefail
[ "$#" -ge 2 ] || { echo "usage: $0 begin RECORDS SCRATCH | complete RECORDS NAME..." >&2; exit 2; }
step=$1 records=$2
shift 2
case $step in
  begin)
    [ "$#" -eq 1 ] || { echo "usage: $0 begin RECORDS SCRATCH" >&2; exit 2; }
    scratch=$1
    if [ -d "$scratch/running" ]; then
      for made in "$scratch"/running/*; do
        [ -f "$made" ] || continue
        while IFS= read -r folder; do
          case ${folder##*/} in
            case.* | sockets.*) chmod -R u+w "$folder" 2>/dev/null || :
              rm -rf "$folder" ;;
          esac
        done <"$made"
        rm -f "$made"
      done
    fi
    rm -rf "$scratch/prefixes" "$records" ;;
  complete)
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
    echo "All $# cases gave a passing verdict in the last run." ;;
  *) echo "$0: unknown step: $step" >&2; exit 2 ;;
esac
