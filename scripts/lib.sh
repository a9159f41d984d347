# shellcheck shell=bash
# What the scripts here share; sourced, not run.

# take_options USAGE WHAT "$@": answers --help or -h with USAGE and WHAT and
# exits 0; any argument at all is otherwise an error, named, with exit 2.
take_options() {
  local usage=$1 what=$2
  shift 2
  if [ "$#" -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
    echo "$usage"
    echo "$what"
    exit 0
  fi
  if [ "$#" -gt 0 ]; then
    echo "$0: unknown argument: $1 ($usage)" >&2
    exit 2
  fi
}

# free_kilobytes FOLDER: the kilobytes free on the disk that holds FOLDER,
# or nothing when df cannot tell.
free_kilobytes() {
  df -Pk -- "$1" 2>/dev/null | awk 'NR == 2 { print $4 }'
}

# One build at a time in this checkout: a second scripts/test or scripts/run
# waits here, saying so, rather than linking the same files at the same time.
# The lock is this shell's alone: what it runs goes through unlocked, so that
# nothing it starts, nor what that leaves running, holds the lock after it.
hold_the_build() {
  mkdir -p build
  exec 9>build/.lock
  if ! flock -n 9; then
    echo "$0: waiting for the other build in this checkout to finish" >&2
    flock 9
  fi
}

# unlocked COMMAND...: runs COMMAND without the build's lock.
unlocked() {
  "$@" 9>&-
}
