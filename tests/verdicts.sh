#!/usr/bin/env bash
# The verdicts of a run, at its two ends:
#
#   verdicts.sh begin VERDICTS SCRATCH
#   verdicts.sh complete VERDICTS LIST
#
# begin, before the first case, clears the last run's verdicts, and what the
# cases of an earlier run left when it was stopped hard (run-case.sh names
# it in SCRATCH). It refuses while a case of this build tree is still
# running, as when a second run is started beside the first: clearing would
# take the folders from under that run's cases. complete says whether every
# case named in the file LIST, a name a line, gave a passing verdict since: VERDICTS holds a verdict for each
# case that did. A case with none failed, was disabled, or was never
# reached: the run may have been stopped before its end, and then it did not
# pass. A case that this machine cannot run (VERDICTS/not-run/NAME says
# why, as run-case.sh recorded it) is named, with why, and does not fail
# the run.
set -euo pipefail
# shellcheck source=cmake/processes.sh
source "${0%/*}/../cmake/processes.sh"
# remove_tree, which the scripts share.
# shellcheck source=scripts/lib.sh
source "${0%/*}/../scripts/lib.sh"
[ "$#" -ge 2 ] || { echo "usage: $0 begin VERDICTS SCRATCH | complete VERDICTS LIST" >&2; exit 2; }

# How many words each of run-case.sh's options takes, itself among them,
# as run-case.sh's own parsing shifts them ("shift N", or "shift" for 1).
declare -A words_of=()
while read -r option count; do
  words_of[$option]=${count:-1}
done < <(sed -n 's/^ *\(--[a-z-]*\)) .*&& shift\( [0-9]*\)\{0,1\} ;;$/\1\2/p' \
  "${BASH_SOURCE[0]%/*}/run-case.sh")

# Names a case that run-case.sh runs for SCRATCH at this moment, and its
# process, if there is one.
case_running_in() {
  local arguments words i at
  for arguments in /proc/[0-9]*/cmdline; do
    mapfile -d '' -t words 2>/dev/null <"$arguments" || continue
    for ((i = 0; i + 2 < ${#words[@]}; i++)); do
      [[ ${words[i]} == *run-case.sh && ${words[i + 1]} == --scratch &&
        ${words[i + 2]} == "$1" ]] || continue
      # The case's name follows the options.
      at=$((i + 3))
      while [[ ${words[at]-} == --* ]]; do
        at=$((at + ${words_of[${words[at]}]:-1}))
      done
      arguments=${arguments#/proc/}
      echo "${words[at]-} (process ${arguments%/cmdline})"
      return 0
    done
  done
  return 1
}

# Ends every process whose TMPDIR is the folder $1 or one inside it: what a
# case stopped hard left running (its Wine's server and the like).
end_processes_in() {
  local id
  for id in $(processes_holding "TMPDIR=$1" below); do
    kill -KILL "$id" 2>/dev/null || :
  done
}

step=$1 verdicts=$2
shift 2
case $step in
  begin)
    [ "$#" -eq 1 ] || { echo "usage: $0 begin VERDICTS SCRATCH" >&2; exit 2; }
    scratch=$1
    if running=$(case_running_in "$scratch"); then
      echo "FAIL: a run of this build tree's suite is going on: its case" \
        "$running is running. Let that run end, then run again." >&2
      exit 1
    fi
    if [ -d "$scratch/running" ]; then
      for made in "$scratch"/running/*; do
        [ -f "$made" ] || continue
        while IFS= read -r folder; do
          case ${folder##*/} in
            case.* | sockets.*) end_processes_in "$folder"
              remove_tree "$folder" ;;
          esac
        done <"$made"
        rm -f "$made"
      done
    fi
    rm -rf "$scratch/prefixes" "$scratch/output" "$verdicts" ;;
  complete)
    missing=() not_run=() names=()
    mapfile -t names <"$1"
    set -- "${names[@]}"
    for name in "$@"; do
      if [ -f "$verdicts/not-run/$name" ]; then
        not_run+=("$name: $(cat "$verdicts/not-run/$name")")
      elif [ ! -f "$verdicts/$name" ]; then
        missing+=("$name")
      fi
    done
    if [ ${#not_run[@]} -gt 0 ]; then
      echo "${#not_run[@]} of the $# cases could not run on this machine, and were not run:"
      printf '  %s\n' "${not_run[@]}"
    fi
    if [ ${#missing[@]} -gt 0 ]; then
      echo "FAIL: the last run gave no passing verdict for ${#missing[@]} of" \
        "its $# cases: they failed, were disabled, or were never run (was the" \
        "run stopped before its end?):"
      printf '  %s\n' "${missing[@]}"
      exit 1
    fi
    if [ ${#not_run[@]} -gt 0 ]; then
      echo "Every other case gave a passing verdict in the last run."
    else
      echo "All $# cases gave a passing verdict in the last run."
    fi ;;
  *) echo "$0: unknown step: $step" >&2; exit 2 ;;
esac
