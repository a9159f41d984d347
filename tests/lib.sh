# shellcheck shell=bash
# What every test script shares. A script defines its cases as functions
# case_NAME. A case that runs in several variants has, for each, either an
# array NAME__VARIANT, a row of its table holding what the variant hands it,
# or a function NAME__VARIANT, what the variant does of its own; case_NAME
# gets the variant's name. The script ends with `main "$@"`, and then
# answers:
#
#   SCRIPT --list     its cases, one a line: NAME, or NAME.VARIANT
#   SCRIPT CASE       runs that case in a scratch folder of its own. It stops
#                     at the first expectation that does not hold, with
#                     "FAIL: ...", and once the case has run to its end
#                     having checked something, says "PASS: CASE".
set -euo pipefail
# shellcheck source=cmake/processes.sh
source "${BASH_SOURCE[0]%/*}/../cmake/processes.sh"
# remove_tree, end_gnupg_daemons and openssl (the cases' keys are made
# without the machine's authorities too), which the scripts share.
# shellcheck source=scripts/lib.sh
source "${BASH_SOURCE[0]%/*}/../scripts/lib.sh"

# How many expectations the case has checked: a case that checked nothing
# proves nothing, and fails.
checks=0

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect WHAT COMMAND...: COMMAND succeeds, or the case fails saying WHAT
# did not hold.
expect() {
  local what=$1
  shift
  checks=$((checks + 1))
  "$@" || fail "$what"
}

# expect_seeing FILE WHAT COMMAND...: as expect, and where COMMAND fails,
# the case says WHAT and then what FILE holds: the evidence is read only
# then, and a check that holds starts no process for it.
expect_seeing() {
  local file=$1 what=$2
  shift 2
  checks=$((checks + 1))
  "$@" || fail "$what: $(cat -- "$file" 2>&1)"
}

# not COMMAND...: succeeds when COMMAND fails as a command that ran and
# said no does, for expect: with a status from 1 to 125. A crash (a signal,
# above 128) or a command that could not run (126, 127) is no refusal, as
# git's test_must_fail has it; those fail, and say so.
not() {
  local status=0
  "$@" || status=$?
  if [ "$status" -ge 126 ]; then
    echo "not: $1 did not refuse but ended with status $status (a crash, or no such command)" >&2
    return 1
  fi
  [ "$status" -ne 0 ]
}

# expect_status ACTUAL EXPECTED
expect_status() {
  checks=$((checks + 1))
  [ "$1" -eq "$2" ] || fail "exit status $1, expected $2"
}

# expect_same EXPECTED ACTUAL: the two files hold the same bytes.
expect_same() {
  checks=$((checks + 1))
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

# running PID: the process PID runs, and is not only waiting to be reaped.
running() {
  [ -e "/proc/$1" ] && not grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null
}

# copy_source FOLDER [TAR OPTION...]: the source tree SOURCE_DIR, without
# its builds.
copy_source() {
  local folder=$1
  shift
  mkdir -p "$folder"
  tar -C "$SOURCE_DIR" --exclude=./build --exclude=./out "$@" -cf - . |
    tar -C "$folder" -xf -
}

# with_small_disk KB DISK COMMAND...: runs COMMAND with a disk of KB
# kilobytes of its own on the new folder DISK: a tmpfs, in a user namespace
# (a case calls prerequisite user_namespaces first). COMMAND's output goes
# to DISK.out, its status to DISK.status, and what it left on the disk,
# which goes with the namespace, is copied into DISK.left.
with_small_disk() {
  local size=$1 disk=$2
  shift 2
  mkdir "$disk" "$disk.left"
  # shellcheck disable=SC2016 # expanded by that sh, from its arguments
  unshare --user --map-root-user --mount sh -c '
    disk=$1
    mount -t tmpfs -o "size=$2k" tmpfs "$disk" || exit
    shift 2
    "$@" >"$disk.out" 2>&1 </dev/null
    echo $? >"$disk.status"
    cp -R "$disk/." "$disk.left" 2>/dev/null || :' sh "$disk" "$size" "$@" \
    2>"$disk.unshare" || :
  [ -s "$disk.status" ] ||
    fail "no small disk of the case's own, which it makes in a user namespace (a container's seccomp profile may refuse those): $(cat "$disk.unshare")"
}

# wine_processes VARIABLE=VALUE [EXE]: the processes of Wine (its server,
# and those that have Wine's own ntdll.so loaded) whose environment holds
# VARIABLE=VALUE, and whose exe ends in EXE when that is given, one a line:
# "PID: COMMAND LINE -> EXE".
wine_processes() {
  local id process exe
  while IFS= read -r id; do
    process=/proc/$id
    exe=$(readlink "$process/exe" 2>/dev/null) || continue
    [[ $exe == */wineserver* ]] ||
      grep -q '/ntdll\.so$' "$process/maps" 2>/dev/null || continue
    [[ -z ${2-} || $exe == *"$2" ]] || continue
    echo "$id: $(tr -s '\0 ' '  ' <"$process/cmdline" 2>/dev/null)-> $exe"
  done < <(processes_holding "$1")
}

# sleeping SECONDS: whether a process runs sleep SECONDS, whoever started
# it: a case's stand-in that sleeps a number of its own shows so that it
# still runs.
sleeping() {
  local line words
  for line in /proc/[0-9]*/cmdline; do
    mapfile -d '' -t words 2>/dev/null <"$line" || continue
    [ "${words[*]}" != "sleep $1" ] || return 0
  done
  return 1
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

# wait_for PROCESS WHAT COMMAND...: runs COMMAND every tenth of a second
# until it succeeds; fails with "WHAT" at once when the process PROCESS,
# which was to bring it about, has ended first. It has no time limit of
# its own, which a busy machine would overrun: the case's own limit ends a
# wait that never ends.
wait_for() {
  local process=$1 what=$2
  shift 2
  until "$@"; do
    if ended "$process"; then
      "$@" || fail "$what: process $process ended first"
      return 0
    fi
    sleep 0.1
  done
}

# ended PROCESS: whether the process has ended: it is gone, or is a child
# of the case's that ended and was not yet waited for.
ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  [[ ${stat##*) } == Z* ]]
}

# sandbox_works: whether bubblewrap's sandbox, as scripts/verify-release
# starts it for a rebuild, starts on this machine.
sandbox_works() {
  bwrap --unshare-all --die-with-parent --ro-bind / / --dev /dev --proc /proc \
    true 2>/dev/null
}

# prerequisite NAME: the case goes on only where this machine has NAME;
# elsewhere it is not run, and says so and why, as "SKIP: CASE: WHY" (the
# run counts it as not run, never as passed, and names it). Every
# prerequisite that a case may lack is here:
#
#   user_namespaces  a user namespace of the case's own, in which it may
#                    mount a small disk (a container's default seccomp
#                    profile refuses both)
#   sandbox          bubblewrap's sandbox, in which scripts/verify-release
#                    runs the commit it builds (a container's default
#                    seccomp profile refuses its namespaces)
#   debian_root      mmdebstrap, bubblewrap's sandbox and Debian's
#                    archive, with which scripts/verify-release makes a
#                    Debian root of the tools that BUILDINFO.txt names and
#                    builds in it
#   commit COMMIT    the commit COMMIT in the history of the source's git
#                    repository (SOURCE_DIR), which a source export or a
#                    shallow clone lacks
prerequisite() {
  local why
  case $1 in
    commit)
      git -C "$SOURCE_DIR" cat-file -e "$2^{commit}" 2>/dev/null && return
      why="the source is not a git repository with the commit $2 in its history (a source export, or a shallow clone): fetch the whole history to run it" ;;
    user_namespaces)
      mkdir -p "$work/.probe"
      # shellcheck disable=SC2016 # expanded by that sh
      if unshare --user --map-root-user --mount sh -c 'mount -t tmpfs tmpfs "$1"' \
        sh "$work/.probe" 2>/dev/null; then
        rmdir "$work/.probe"
        return
      fi
      rmdir "$work/.probe"
      why="this machine refuses a user namespace with a mount of its own, in which the case makes its small disk (a container's default seccomp profile refuses them)" ;;
    sandbox)
      sandbox_works && return
      why="this machine has no bubblewrap sandbox: bubblewrap is not installed, or the machine refuses its namespaces (a container's default seccomp profile does)" ;;
    debian_root)
      if ! command -v mmdebstrap >/dev/null; then
        why="mmdebstrap, which makes the Debian root, is not installed (scripts/install-deps installs it)"
      elif ! sandbox_works; then
        why="this machine has no bubblewrap sandbox, the only place where a Debian root is built in"
      elif ! getent hosts deb.debian.org >/dev/null 2>&1; then
        why="Debian's archive (deb.debian.org), which a Debian root is made from, is not known to this machine's resolver: it is offline"
      else
        return 0
      fi ;;
    *) fail "no such prerequisite: $1" ;;
  esac
  echo "SKIP: $case: $why"
  exit 0
}

# The cases this script has, with their variants. A variant may be a
# table's line and a function of the same name: it is listed once. (Bash's
# own lists of names, with no process started for each case.)
list_cases() {
  local functions=() function name variant
  local IFS=$'\n'
  # shellcheck disable=SC2207 # one name a line
  functions=($(compgen -A function))
  for function in "${functions[@]}"; do
    [[ $function == case_* ]] || continue
    name=${function#case_}
    local -A seen=()
    local variants=()
    for variant in $(eval "printf '%s\n' \${!${name}__@}") "${functions[@]}"; do
      [[ $variant == "${name}__"* && -z ${seen[$variant]-} ]] || continue
      seen[$variant]=yes
      variants+=("${variant#"${name}__"}")
    done
    if [ ${#variants[@]} -eq 0 ]; then
      echo "$name"
    else
      printf "$name.%s\n" "${variants[@]}"
    fi
  done
}

# Whatever a case left running goes with it. A script whose cases all need
# the same start defines begin_case, which runs first in the case's folder;
# one that knows of more to stop defines end_case, which is handed the
# case's exit status.
on_exit() {
  local status=$? job
  for job in $(jobs -p); do
    kill "$job" 2>/dev/null || true
  done
  if declare -F end_case >/dev/null; then end_case "$status"; fi
  end_what_the_case_left
  cd /
  # A copy of a read-only source is read-only too, and must still go.
  remove_tree "$work"
}

# Every process that the case started and left, however it was started and
# whoever its parent is now, carries the case's mark (CASE_MARK, exported
# by main): all of them are ended, without a command of their own, whose
# process would carry the mark too.
end_what_the_case_left() {
  local id
  for id in $(processes_holding "CASE_MARK=$work"); do
    [ "$id" = "$$" ] || kill -KILL "$id" 2>/dev/null || :
  done
}

main() {
  if [ "$#" -eq 1 ] && [ "$1" = --list ]; then
    list_cases
    return
  fi
  [ "$#" -eq 1 ] || fail "usage: $0 --list | CASE"
  case=$1
  local function=case_${1%%.*} variant=
  [[ $case != *.* ]] || variant=${case#*.}
  # One of the cases that list_cases lists: a function and, where the
  # function has variants, one of them.
  local group=${1%%.*}
  declare -F "$function" >/dev/null || fail "no such case: $case"
  if [ -n "$variant" ]; then
    declare -p "${group}__$variant" >/dev/null 2>&1 ||
      declare -F "${group}__$variant" >/dev/null || fail "no such case: $case"
  elif [ -n "$(compgen -A variable -A function "${group}__")" ]; then
    fail "no such case: $case (it has variants: $group.VARIANT)"
  fi

  work=$(mktemp -d)
  export CASE_MARK=$work
  trap on_exit EXIT
  cd "$work"
  if declare -F begin_case >/dev/null; then begin_case; fi
  "$function" ${variant:+"$variant"}
  [ "$checks" -gt 0 ] || fail "$case checked nothing"
  echo "PASS: $case"
}
