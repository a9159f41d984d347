#!/usr/bin/env bash
# shellcheck disable=SC2034,SC2317 # the steps, in files of their own, use the state and run through main's table
# Checks a release of the Windows build, step by step, as whoever receives
# it: the zip's shape, the checksum beside it, the OpenPGP signature of that
# checksum, test.exe's Authenticode signature, and a build of the commit
# that BUILDINFO.txt names, which must give the same test.exe and, with the
# received signature put on it, the same zip, byte for byte. It prints a
# line a step, saying passed, failed, none (no such signature) or not
# checked, and a verdict that says what was proved. Each step is a file of
# release/verify/, run in the order of the table of steps below.
#
# Each step is decided by what a tool decides: its exit status, or what it
# alone writes (gpg's status lines, a certificate that openssl reads out of
# the signature). Nothing that a signer wrote decides a step. Only a
# difference that a step proved is "failed"; what this machine could not
# do (a tool missing, a full disk, a commit it lacks) is "not checked",
# with what to do.
#
# The zip is a stranger's until it checks out: nothing of it is written
# before its list of entries has the shape of a release, as the file of the
# Format it names gives it (release/format-N.txt), only that Format's files
# are unpacked, each bounded in size, and what it says is shown with its
# control characters made harmless and long fields cut.
#
# Its scratch folder goes in TMPDIR (in /tmp when TMPDIR's path holds what
# a build cannot take) and is removed however it ends. It writes nowhere
# else: not in the receiver's GnuPG home either.
set -euo pipefail

# The receiver's options, one row each: the option, the variable it sets,
# the word for what it takes, its kind (file, key, subject, repository,
# seconds, where or mirror), the refusal's words when it is given nothing, the option it
# goes with, and why, where it goes with one, and its help, a line each.
# The usage, --help, the parsing and the pairs are made from these
# (take_arguments): a new option is a row, and its use.
option_table=(
  "--source|source_repository|REPOSITORY|repository|a repository|||the git repository to take the commit from (this clone);
only a commit that it publishes is built: one on its
HEAD's history, or on a branch or tag that the source
address serves (the remote it was cloned from, origin,
as git ls-remote asks it; a tag fetched from any
other remote counts for nothing), or, in a repository
with no remote, the publisher's own, on a tag's"
  "--openpgp-key|openpgp_key|KEY|key|a key file or a fingerprint|||the publisher's OpenPGP key: a file that holds it, used
alone, or its whole fingerprint, looked up in your
keyring; then the checksum must be signed by that key"
  "--ca|ca|FILE|file|a file|||the certificate of the authority above the publisher's
certificate: its root (the self-signed certificates in
FILE are the ones trusted, any others only help to
build the chain; none of this machine's own), or an
intermediate alone"
  "--signer|signer|SUBJECT|subject|the publisher's certificate subject|--ca|the authority that the subject is under|the publisher's certificate subject, as the publisher
publishes it (/CN=.../O=..., or CN=...,O=... as RFC
4514 writes it), compared as a name, whole: with
--ca, test.exe must be signed by that subject under
that authority"
  "--timestamp-ca|timestamp_ca|FILE|file|a file|--ca|the authority of the signature it stamps|the root certificate of the authority that timestamped
test.exe's signature, where it is not under --ca's:
trusted for timestamps alone"
  "--time-limit|time_limit|SECONDS|seconds|a number of seconds|||the longest the commit's build may take here, in a
sandbox that shows it nothing of yours and bounds all
it writes to 512 MB (300 unless given)"
  "--rebuild-in|rebuild_in|WHERE|where|here or debian-root|||where the commit is built again: here, with this
machine's own tools, or debian-root, in a Debian root
of exactly the packages that BUILDINFO.txt names, made
with mmdebstrap and kept in your cache folder; unless
given, here where this machine's tools are those named"
  "--debian-mirror|debian_mirror|URL|mirror|an address, or apt|||the Debian archive that the root is made from
(http://deb.debian.org/debian unless given), such as a
snapshot archive's, or apt for this machine's sources"
)
# An option that goes with another is shown within that one's brackets.
usage="usage: scripts/verify-release"
about="Checks a release zip: its checksum, its signatures, and a rebuild of its commit."
declare -A group_of=()
options=()
for row in "${option_table[@]}"; do
  IFS='|' read -r option _ word _ _ with _ <<<"${row%%$'\n'*}"
  if [ -n "$with" ]; then
    group_of[$with]+=" [$option $word]"
  else
    options+=("$option") group_of[$option]="$option $word"
  fi
  while IFS= read -r line; do
    printf -v line '  %-20s %s' "$option $word" "$line"
    about+=$'\n'$line option='' word=''
  done <<<"${row#*|*|*|*|*|*|*|}"
done
for option in "${options[@]}"; do usage+=" [${group_of[$option]}]"; done
usage+=" [--] ZIP"
unset group_of options row option word with line
about+="
Verified means that every byte of the release is vouched for, by its rebuild
here or by a key you named: the rebuild vouches for what it makes, and only a
signature by the OpenPGP key you named vouches for what it takes from the
received files (the source address, the keys' names, test.exe's signature).
A signature is required only when you name its key; without --openpgp-key,
a signature counts only by a key that your own keyring holds as valid
(certified by you), and the verdict is at best \"not fully verified\".
Exit status, for scripts:
  0  verified: the zip is its commit, built again here byte for byte, and
     the OpenPGP key you named signed it, as did each other key you named
  1  NOT VERIFIED: a step proved the release is not what it says
  2  a usage error, or the file is not a release zip
  3  nothing failed, but a step could not be checked, or no key you named
     vouches for every byte: the verdict says why and what to do"

# About what the rebuild writes in the scratch folder, in kilobytes: the
# commit's checkout, with room to spare.
rebuild_kilobytes=$((16 * 1024))
# The most that the commit's build may write, all of it, in bytes; the
# longest it may take, in seconds (--time-limit): generous, as a build takes
# tens of megabytes and, on a quiet machine, a few seconds.
rebuild_bytes=$((512 * 1024 * 1024)) time_limit=300

clone=$(cd "$(dirname "$0")/.." && pwd)
# free_kilobytes, remove_tree, end_gnupg_daemons and openssl, which the
# scripts share: openssl trusts only the certificates the receiver named.
# shellcheck source=scripts/lib.sh
source "$clone/scripts/lib.sh"
# signer_parts and cut_out, which the release's own timestamp check shares.
# shellcheck source=release/signature.sh
source "$clone/release/signature.sh"
# newest_format and read_format_file, which the release's cases share.
# shellcheck source=release/format.sh
source "$clone/release/format.sh"

# What the steps hand on to each other, all of it: each is set here, and
# then only by the step that the comment above it names. A step's helpers
# set their step's own locals.
#
# The receiver's arguments (take_arguments): the zip, and whom they trust.
zip='' source_repository='' ca='' signer='' openpgp_key='' openpgp_fingerprint=''
timestamp_ca='' signer_name=''
# Where the check writes, in TMPDIR or /tmp (make_scratch).
temporary='' scratch=''
# The release's shape, as its Format's file gives it (read_format): the
# folder's entries in order, each one's role and largest size; the
# names of those with a role of their own; BUILDINFO.txt's fields in
# order, each one's kind; the entries' earliest and latest times; the
# checksum's and signature's suffixes.
format='' entries=() fields=() earliest_time='' latest_time=''
program='' readme='' buildinfo='' checksum_suffix='' signature_suffix=''
declare -A role_of=() largest_of=() kind_of=()
# The received release (read_zip): its folder's name, the zip's name, and
# the folder where its files are unpacked.
name='' zip_name='' received=''
# BUILDINFO.txt's fields as received, each one's first line (read_buildinfo).
declare -A given=()
# The checksum beside the zip (check_checksum) and its signature
# (check_openpgp_signature), as files.
checksum='' signature=''
# Whether test.exe is signed: yes, "" or unknown where no tool here can
# tell (check_authenticode_signature).
signed=''
# The verdict's tallies (step, not_asked and the steps): the steps that
# failed and that could not be checked, what was proved, the signatures
# whose keys were not named, what differs for want of the same tools, and
# whether a key the receiver named vouches for what is copied.
failed=0 unchecked=0 proved=() unasked=() differs=() vouched=''
# The rebuild's sandbox, or why there is none (confine), and why, where
# the commit's code did run without one (run_rebuild).
sandbox=() unconfined='' ran_unconfined=''
# The remedy of a step that a clock set wrong keeps from checking.
set_the_clock="set the clock right, then check again"
# The command that quietly runs now, the timer of its limit (within_limits),
# and whether a verdict was given.
running='' timer='' concluded=''

# The steps, in order, each in a file of its own (release/verify/): the
# function that runs it, the label of its line ("-" for a step that prints
# none, refusing a zip instead), and, for a signature, the options that name
# its key, for the verdict to name where they were not given. Every step
# above the rebuild must pass before any code of the commit runs (its
# may_rebuild says so). A new step is its file in release/verify/, and
# one row here.
step_table=(
  "read_zip|-|-"
  "read_buildinfo|-|-"
  "check_checksum|checksum|-"
  "check_openpgp_signature|OpenPGP signature|--openpgp-key"
  "check_authenticode_signature|Authenticode signature|--ca and --signer"
  "rebuild|-|-"
)
for step_file in "$clone"/release/verify/*.sh; do
  # shellcheck source=/dev/null # each step's file, checked on its own
  source "$step_file"
done

main() {
  read_format "$(newest_format "$clone/release")"
  take_arguments "$@"
  make_scratch
  local row
  for row in "${step_table[@]}"; do
    "${row%%|*}"
  done
  verdict
}

refuse_usage() {
  echo "scripts/verify-release: $*" >&2
  echo "$usage" >&2
  concluded=yes
  exit 2
}

# read_format N: the release's shape, as release/format-N.txt gives it.
read_format() {
  read_format_file "$clone/release/format-$1.txt"
  format=$1 entries=("${format_entries[@]}") fields=("${format_fields[@]}")
  earliest_time=$format_earliest_time latest_time=$format_latest_time
  checksum_suffix=$format_checksum_suffix signature_suffix=$format_signature_suffix
  role_of=() largest_of=() kind_of=()
  local entry field
  for entry in "${entries[@]}"; do
    role_of[$entry]=${format_role_of[$entry]} largest_of[$entry]=${format_largest_of[$entry]}
    case ${role_of[$entry]} in
      program) program=$entry ;;
      readme) readme=$entry ;;
      buildinfo) buildinfo=$entry ;;
    esac
  done
  for field in "${fields[@]}"; do kind_of[$field]=${format_kind_of[$field]}; done
}

# listed WORD... : the WORDs as a reader lists them: "a", "a and b", "a, b
# and c".
listed() {
  case $# in
    1) printf '%s' "$1" ;;
    *) local all
      printf -v all '%s, ' "${@:1:$#-1}"
      printf '%s and %s' "${all%, }" "${!#}" ;;
  esac
}

# of_kind KIND: BUILDINFO.txt's fields of KIND, in order.
of_kind() {
  local field
  for field in "${fields[@]}"; do
    [ "${kind_of[$field]}" != "$1" ] || echo "$field"
  done
}

# absolute VARIABLE: VARIABLE's path from /, whatever it begins with.
absolute() {
  [[ ${!1} == /* ]] || printf -v "$1" '%s/%s' "$PWD" "${!1}"
}

# of_its_kind KIND VALUE: whether VALUE is one an option of KIND takes
# (an address for a sources line holds no space or bracket, as apt's
# sources.list(5) splits a line at those).
of_its_kind() {
  case $1 in
    seconds) [[ $2 =~ ^[1-9][0-9]{0,5}$ ]] ;;
    where) [[ $2 == here || $2 == debian-root ]] ;;
    mirror) [[ $2 == apt || $2 =~ ^https?://[A-Za-z0-9._~:/?#@!\$\&\'()*+,\;=%-]+$ ]] ;;
    *) : ;;
  esac
}

take_arguments() {
  source_repository=$clone
  local row option variable kind needs with why
  local -A variable_of=() kind_of_option=() needs_of=()
  for row in "${option_table[@]}"; do
    IFS='|' read -r option variable _ kind needs _ <<<"$row"
    variable_of[$option]=$variable kind_of_option[$option]=$kind needs_of[$option]=$needs
    # Nothing, until given, where the check does not set it first.
    [ -n "${!variable+set}" ] || printf -v "$variable" '%s' ''
  done
  while [ "$#" -gt 0 ]; do
    case $1 in
      --help | -h) echo "$usage"; echo "$about"; concluded=yes; exit 0 ;;
      --) shift
        [ "$#" -eq 1 ] || refuse_usage "one zip after --"
        zip=$1; shift ;;
      -*)
        [ -n "${variable_of[$1]-}" ] || refuse_usage "unknown argument: $1"
        if [ "$#" -lt 2 ] || ! of_its_kind "${kind_of_option[$1]}" "$2"; then
          refuse_usage "$1 needs ${needs_of[$1]}"
        fi
        printf -v "${variable_of[$1]}" '%s' "$2"
        shift 2 ;;
      *) [ -z "$zip" ] || refuse_usage "one zip at a time, not also $1"
        zip=$1; shift ;;
    esac
  done
  [ -n "$zip" ] || refuse_usage "which zip?"
  [ -f "$zip" ] || refuse_usage "there is no file $zip"
  # Each file given is there; each option that goes with another has it.
  for row in "${option_table[@]}"; do
    IFS='|' read -r option variable _ kind _ _ <<<"$row"
    [ "$kind" != file ] || [ -z "${!variable}" ] || [ -f "${!variable}" ] ||
      refuse_usage "there is no file ${!variable} ($option)"
  done
  for row in "${option_table[@]}"; do
    IFS='|' read -r option variable _ _ _ with why _ <<<"$row"
    [ -z "$with" ] || [ -z "${!variable}" ] || [ -n "${!variable_of[$with]}" ] ||
      refuse_usage "$option goes with $with, $why"
  done
  absolute zip
  # The name, not its spelling: compared as a whole, canonically.
  if [ -n "$signer" ] && type -P openssl >/dev/null; then
    signer_name=$(canonical_name "$signer") ||
      refuse_usage "--signer takes the subject of a certificate, written /CN=.../O=... or CN=...,O=..., not $(shown "$signer")"
  fi
  for row in "${option_table[@]}"; do
    IFS='|' read -r _ variable _ kind _ <<<"$row"
    [ "$kind" != file ] || [ -z "${!variable}" ] || absolute "$variable"
  done
  if [ -n "$openpgp_key" ]; then
    if [ -f "$openpgp_key" ]; then
      absolute openpgp_key
    elif [[ ${openpgp_key// /} =~ ^(0x)?([0-9A-Fa-f]{40}|[0-9A-Fa-f]{64})$ ]]; then
      openpgp_fingerprint=${BASH_REMATCH[2]^^} openpgp_key=''
    else
      refuse_usage "--openpgp-key takes a key file or a whole fingerprint (40 hexadecimal digits), not $openpgp_key: a shorter key id can be made to match another key"
    fi
  fi
  absolute source_repository
}

# shown TEXT: TEXT as it may be printed, whoever wrote it: one line, no
# control characters (each becomes ?), at most 200 characters.
shown() {
  # Byte by byte, whatever the receiver's locale.
  local LC_ALL=C text
  text=${1//[^ -~]/?}
  [ "${#text}" -le 200 ] || text="${text:0:200}..."
  printf '%s' "$text"
}

# room FOLDER KILOBYTES: whether the disk that holds FOLDER has KILOBYTES
# free (yes, when df cannot tell).
room() {
  local free
  free=$(free_kilobytes "$1")
  [ -z "$free" ] || [ "$free" -ge "$2" ]
}

# The build refuses a path with what CMake or a shell would take apart: the
# scratch folder, which the rebuild is made in, goes where no such path
# reaches.
make_scratch() {
  temporary=${TMPDIR:-/tmp}
  temporary=$(cd -- "$temporary" 2>/dev/null && pwd) || temporary=/tmp
  if [[ $temporary =~ [^A-Za-z0-9/._+-] ]] || [ "${#temporary}" -gt 200 ]; then
    temporary=/tmp
  fi
  scratch=$(mktemp -d "$temporary/verify-release.XXXXXX" 2>/dev/null) || {
    echo "verdict: not checked: no scratch folder could be made in $temporary (TMPDIR): set TMPDIR to a folder of yours with room, then check again."
    concluded=yes
    exit 3
  }
  # The verdict's own way out, whatever a step had its output sent to.
  exec 3>&1
  trap finish EXIT
  trap 'interrupted 130' INT
  trap 'interrupted 143' TERM
  trap 'interrupted 129' HUP
  # Its output read by a reader that stops early (head): no fault of the zip.
  trap 'interrupted 141' PIPE
}

# shellcheck disable=SC2317 # run by the trap
finish() {
  local status=$?
  trap '' INT TERM HUP PIPE
  local job
  [ -z "$running" ] || kill -KILL -- "-$running" 2>/dev/null || :
  for job in "$running" "$timer"; do
    [ -z "$job" ] || kill -TERM "$job" 2>/dev/null || :
    [ -z "$job" ] || wait "$job" 2>/dev/null || :
  done
  [ ! -d "$scratch/gnupg" ] || end_gnupg_daemons "$scratch/gnupg"
  if [ -z "$concluded" ]; then
    # This check itself could not go on: that proves nothing of the zip.
    local free
    free=$(free_kilobytes "$scratch")
    local why="a fault of this check's own: please report it, with its output"
    if [ -n "$free" ] && [ "$free" -lt 1024 ]; then
      why="the disk that holds $temporary (TMPDIR) is full, $free kB free: make room there, or set TMPDIR to a folder with room, then check again"
    fi
    echo >&3 "verdict: not fully verified: this check stopped before its end (status $status), which says nothing of the zip: $why." || :
    status=3
  fi
  # The commit's build may leave folders read-only.
  remove_tree "$scratch"
  exit "$status"
}
# shellcheck disable=SC2317 # run by the trap
interrupted() {
  trap '' PIPE
  echo "verify-release: interrupted: nothing more was checked." >&2 || :
  concluded=yes
  exit "$1"
}

# quietly LOG COMMAND...: runs COMMAND with its output in LOG, in the
# background, so that an interrupt is taken at once, and in a process group
# of its own, which finish ends whole (git fetch's helpers with git).
quietly() {
  local log=$1
  shift
  setsid -w "$@" >"$log" 2>&1 </dev/null &
  running=$!
  local status=0
  wait "$running" || status=$?
  running=''
  return "$status"
}

# how_they_differ A B: ": " and how the files A and B differ, where
# diffoscope is installed to say it; else nothing.
how_they_differ() {
  if command -v diffoscope >/dev/null; then
    echo ": $(shown "$(diffoscope --text - "$1" "$2" 2>/dev/null | head -n 20)")"
  fi
}

# step WHAT OUTCOME FINDING [REMEDY]: a step's line, saying what it found;
# what to do about it, where there is something, on a line of its own
# below, indented. A failed step, or one not checked, counts in the verdict.
step() {
  said "$1" "$2" "$3" "${4-}"
  case $2 in
    failed) failed=$((failed + 1)) ;;
    "not checked") unchecked=$((unchecked + 1)) ;;
  esac
}
# not_asked WHAT FINDING [REMEDY]: a signature not checked because its key
# was not named: its lines, which do not count against the verdict.
not_asked() {
  said "$1" "not checked" "$2" "${3-}"
  unasked+=("$1")
}
said() {
  printf '%-24s %s: %s\n' "$1" "$2" "$3"
  [ -z "$4" ] || printf '%-24s %s\n' '' "$4"
}
# utc SECONDS: the time SECONDS since 1970, as a reader reads it.
utc() {
  date -u -d "@$1" '+%Y-%m-%d %H:%M:%S UTC'
}

# not_checked WHAT KEY FINDING [REMEDY]: a signature's step that could not
# be checked: it counts where its KEY was named, else it is only said.
not_checked() {
  if [ -n "$2" ]; then step "$1" "not checked" "${@:3}"; else not_asked "$1" "${@:3}"; fi
}
steps() { [ "$1" -eq 1 ] && echo "1 step" || echo "$1 steps"; }
verdict() {
  local proof='' options=() row label key
  # The signatures whose keys were not named, by the table's labels.
  for row in "${step_table[@]}"; do
    IFS='|' read -r _ label key <<<"$row"
    [ "$key" != - ] || continue
    [[ " ${unasked[*]} " != *" $label "* ]] || options+=("$key")
  done
  # Only those that were not checked are said to be.
  if [ ${#options[@]} -eq 2 ]; then
    proved+=("its signatures were not checked: name the publisher's keys (${options[0]}, ${options[1]}) to check them")
  elif [ "${options[0]-}" = --openpgp-key ]; then
    proved+=("its OpenPGP signature was not checked: name the publisher's key (--openpgp-key) to check it")
  elif [ ${#options[@]} -eq 1 ]; then
    proved+=("its Authenticode signature was not checked: name the publisher's authority and certificate subject (--ca and --signer) to check it")
  fi
  # An authority named without whom under it: what to add.
  [ -z "$ca" ] || [ -n "$signer" ] || [ "$signed" != yes ] ||
    proved+=("its Authenticode signature was not checked: you named the authority (--ca) but not whom under it you trust: add --signer with the publisher's certificate subject")
  [ -z "$ran_unconfined" ] ||
    proved+=("the commit's code ran here unconfined, as you: $ran_unconfined")
  [ ${#proved[@]} -eq 0 ] || printf -v proof '%s; ' "${proved[@]}"
  proof=${proof%; }
  local said=''
  [ ${#differs[@]} -eq 0 ] || printf -v said '%s; ' "${differs[@]}"
  said=${said%; }
  concluded=yes
  if [ "$failed" -gt 0 ]; then
    local also=''
    [ "$unchecked" -eq 0 ] || also=", and $(steps "$unchecked") could not be checked"
    echo "verdict: NOT VERIFIED: $(steps "$failed") failed$also.${proof:+ All the same: $proof.}"
    exit 1
  elif [ -n "$said" ]; then
    echo "verdict: not fully verified: $said, and $(steps "$unchecked") could not be checked for why.${proof:+ All the same: $proof.}"
    exit 3
  elif [ "$unchecked" -gt 0 ]; then
    echo "verdict: not fully verified: nothing failed, but $(steps "$unchecked") could not be checked.${proof:+ All the same: $proof.}"
    exit 3
  elif [ -z "$vouched" ]; then
    # shellcheck disable=SC2046 # the fields' names are words
    echo "verdict: not fully verified: nothing failed, but no key you named vouches for what the rebuild takes from the received files: $buildinfo's $(listed $(of_kind copied)), $readme's words made of them${signed:+, and the parts of the signature of $program that it does not sign}: name the publisher's OpenPGP key with --openpgp-key.${proof:+ All the same: $proof.}"
    exit 3
  fi
  echo "verdict: verified: $proof."
  exit 0
}

main "$@"
