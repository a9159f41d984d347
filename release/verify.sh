#!/usr/bin/env bash
# Checks a release of the Windows build, step by step, as whoever receives
# it: the zip's shape, the checksum beside it, the OpenPGP signature of that
# checksum, test.exe's Authenticode signature, and a build of the commit
# that BUILDINFO.txt names, which must give the same test.exe and, with the
# received signature put on it, the same zip, byte for byte. It prints a
# line a step, saying passed, failed, none (no such signature) or not
# checked, and a verdict that says what was proved.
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

usage="usage: scripts/verify-release [--source REPOSITORY] [--openpgp-key KEY] [--ca FILE --signer SUBJECT [--timestamp-ca FILE]] [--time-limit SECONDS] [--] ZIP"
about="Checks a release zip: its checksum, its signatures, and a rebuild of its commit.
  --source REPOSITORY  the git repository to take the commit from (this clone);
                       only a commit that it publishes is built: one on its
                       HEAD's history, or on a branch or tag that the source
                       address serves (the remote it was cloned from, origin,
                       as git ls-remote asks it; a tag fetched from any
                       other remote counts for nothing), or, in a repository
                       with no remote, the publisher's own, on a tag's
  --openpgp-key KEY    the publisher's OpenPGP key: a file that holds it, used
                       alone, or its whole fingerprint, looked up in your
                       keyring; then the checksum must be signed by that key
  --ca FILE            the certificate of the authority above the publisher's
                       certificate: its root (the self-signed certificates in
                       FILE are the ones trusted, any others only help to
                       build the chain; none of this machine's own), or an
                       intermediate alone
  --signer SUBJECT     the publisher's certificate subject, as the publisher
                       publishes it (/CN=.../O=..., or CN=...,O=... as RFC
                       4514 writes it), compared as a name, whole: with
                       --ca, test.exe must be signed by that subject under
                       that authority
  --timestamp-ca FILE  the root certificate of the authority that timestamped
                       test.exe's signature, where it is not under --ca's:
                       trusted for timestamps alone
  --time-limit SECONDS the longest the commit's build may take here, in a
                       sandbox that shows it nothing of yours and bounds all
                       it writes to 512 MB (300 unless given)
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
# The rebuild's sandbox, or why there is none (confine).
sandbox=() unconfined=''
# The command that quietly runs now, the timer of its limit (within_limits),
# and whether a verdict was given.
running='' timer='' concluded=''

main() {
  read_format "$(newest_format "$clone/release")"
  take_arguments "$@"
  make_scratch
  read_zip
  read_buildinfo
  check_checksum
  check_openpgp_signature
  check_authenticode_signature
  rebuild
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

take_arguments() {
  source_repository=$clone
  while [ "$#" -gt 0 ]; do
    case $1 in
      --help | -h) echo "$usage"; echo "$about"; concluded=yes; exit 0 ;;
      --source) [ "$#" -ge 2 ] || refuse_usage "--source needs a repository"
        source_repository=$2; shift 2 ;;
      --ca) [ "$#" -ge 2 ] || refuse_usage "--ca needs a file"
        ca=$2; shift 2 ;;
      --timestamp-ca) [ "$#" -ge 2 ] || refuse_usage "--timestamp-ca needs a file"
        timestamp_ca=$2; shift 2 ;;
      --signer) [ "$#" -ge 2 ] || refuse_usage "--signer needs the publisher's certificate subject"
        signer=$2; shift 2 ;;
      --openpgp-key) [ "$#" -ge 2 ] || refuse_usage "--openpgp-key needs a key file or a fingerprint"
        openpgp_key=$2; shift 2 ;;
      --time-limit) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]{0,5}$ ]] ||
          refuse_usage "--time-limit needs a number of seconds"
        time_limit=$2; shift 2 ;;
      --) shift
        [ "$#" -eq 1 ] || refuse_usage "one zip after --"
        zip=$1; shift ;;
      -*) refuse_usage "unknown argument: $1" ;;
      *) [ -z "$zip" ] || refuse_usage "one zip at a time, not also $1"
        zip=$1; shift ;;
    esac
  done
  [ -n "$zip" ] || refuse_usage "which zip?"
  [ -f "$zip" ] || refuse_usage "there is no file $zip"
  [ -z "$ca" ] || [ -f "$ca" ] || refuse_usage "there is no file $ca (--ca)"
  [ -z "$timestamp_ca" ] || [ -f "$timestamp_ca" ] ||
    refuse_usage "there is no file $timestamp_ca (--timestamp-ca)"
  [ -z "$timestamp_ca" ] || [ -n "$ca" ] ||
    refuse_usage "--timestamp-ca goes with --ca, the authority of the signature it stamps"
  [ -z "$signer" ] || [ -n "$ca" ] ||
    refuse_usage "--signer goes with --ca, the authority that the subject is under"
  absolute zip
  # The name, not its spelling: compared as a whole, canonically.
  if [ -n "$signer" ] && type -P openssl >/dev/null; then
    signer_name=$(canonical_name "$signer") ||
      refuse_usage "--signer takes the subject of a certificate, written /CN=.../O=... or CN=...,O=..., not $(shown "$signer")"
  fi
  [ -z "$ca" ] || absolute ca
  [ -z "$timestamp_ca" ] || absolute timestamp_ca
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

# canonical_name SUBJECT: the name that SUBJECT writes, as the receiver
# writes it, in openssl's one-line form (/CN=.../O=..., where \xHH is a
# byte, as openssl prints one) or RFC 4514's (CN=...,O=..., most specific
# first, spaces after the commas allowed), printed as openssl prints a
# certificate's subject in RFC 2253's form (-nameopt RFC2253), which
# escapes every character that could be taken for another: two names are
# the same when these are. Fails where openssl can make no name of it.
canonical_name() {
  local LC_ALL=C subject
  if [[ $1 == /* ]]; then
    subject=$(slash_subject "$1")
  else
    subject=$(rfc4514_subject "$1")
  fi
  [ -n "$subject" ] || return 1
  local name
  name=$(openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout /dev/null -subj "$subject" -multivalue-rdn -utf8 2>/dev/null </dev/null |
    openssl req -noout -subject -nameopt RFC2253 2>/dev/null) || return 1
  [ -n "${name#subject=}" ] || return 1
  printf '%s' "${name#subject=}"
}

# certificate_name CERTIFICATE: its subject as canonical_name prints one.
certificate_name() {
  openssl x509 -in "$1" -noout -subject -nameopt RFC2253 2>/dev/null | sed 's/^subject=//'
}

# slash_subject TEXT: the one-line form TEXT as openssl req's -subj takes it
# (each value's \, / and + escaped): a / begins an attribute where a type
# and = follow it, and \xHH in a value is that byte.
slash_subject() {
  local rest=${1#/} piece pieces=() subject=''
  IFS=/ read -ra pieces <<<"$rest"
  local avas=()
  for piece in "${pieces[@]}"; do
    if [[ $piece =~ ^[A-Za-z][A-Za-z0-9.-]*= ]] || [ ${#avas[@]} -eq 0 ]; then
      avas+=("$piece")
    else
      avas[-1]+=/$piece
    fi
  done
  local ava type value i c out
  for ava in "${avas[@]}"; do
    [[ $ava =~ ^([A-Za-z][A-Za-z0-9.-]*)=(.*)$ ]] || return 0
    type=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]} out=''
    for ((i = 0; i < ${#value}; i++)); do
      c=${value:i:1}
      if [ "$c" = "\\" ] && [[ ${value:i+1:3} =~ ^x[0-9A-Fa-f]{2}$ ]]; then
        printf -v c '%b' "\\x${value:i+2:2}"
        i=$((i + 3))
      fi
      out+=$c
    done
    subject+=/$type=$(subject_value "$out")
  done
  printf '%s' "$subject"
}

# rfc4514_subject TEXT: RFC 4514's form TEXT (section 3: RDNs most
# specific first, split by unescaped commas, their attributes by unescaped
# plus signs; \ before a special character or two hexadecimal digits) as
# openssl req's -subj takes it, most significant first.
rfc4514_subject() {
  local text=$1 i c rdns=() rdn='' ava='' spaces=''
  for ((i = 0; i <= ${#text}; i++)); do
    c=${text:i:1}
    if [ "$c" = "\\" ]; then
      if [[ ${text:i+1:2} =~ ^[0-9A-Fa-f]{2}$ ]]; then
        printf -v c '%b' "\\x${text:i+1:2}"
        i=$((i + 2))
      else
        c=${text:i+1:1} i=$((i + 1))
      fi
      ava+=$spaces$(subject_value "$c") spaces=''
    elif [ $i -eq ${#text} ] || [ "$c" = , ] || [ "$c" = + ]; then
      [[ $ava =~ ^\ *([A-Za-z][A-Za-z0-9.-]*)\ *=\ *(.*)$ ]] || return 0
      rdn+=${rdn:++}${BASH_REMATCH[1]}=${BASH_REMATCH[2]} ava='' spaces=''
      if [ "$c" != + ]; then rdns=("$rdn" "${rdns[@]}") rdn=''; fi
    elif [ "$c" = ' ' ]; then
      spaces+=' '
    else
      ava+=$spaces$(subject_value "$c") spaces=''
    fi
  done
  local subject=''
  for rdn in "${rdns[@]}"; do subject+=/$rdn; done
  printf '%s' "$subject"
}

# subject_value TEXT: TEXT as a value of openssl req's -subj, whose \, / and
# + are its own.
subject_value() {
  local value=${1//\\/\\\\}
  value=${value//\//\\/}
  printf '%s' "${value//+/\\+}"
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

# step WHAT OUTCOME WORDS...: a step's line; a failed step, or one not
# checked, counts in the verdict.
step() {
  local what=$1 outcome=$2
  shift 2
  printf '%-24s %s: %s\n' "$what" "$outcome" "$*"
  case $outcome in
    failed) failed=$((failed + 1)) ;;
    "not checked") unchecked=$((unchecked + 1)) ;;
  esac
}
# not_asked WHAT WORDS...: a signature not checked because its key was not
# named: its line, which does not count against the verdict.
not_asked() {
  printf '%-24s %s: %s\n' "$1" "not checked" "${*:2}"
  unasked+=("$1")
}
# not_checked WHAT KEY WORDS...: a signature's step that could not be
# checked: it counts where its KEY was named, else it is only said.
not_checked() {
  if [ -n "$2" ]; then step "$1" "not checked" "${@:3}"; else not_asked "$1" "${@:3}"; fi
}
steps() { [ "$1" -eq 1 ] && echo "1 step" || echo "$1 steps"; }
verdict() {
  local proof='' options=()
  [[ " ${unasked[*]} " != *" OpenPGP signature "* ]] || options+=(--openpgp-key)
  [[ " ${unasked[*]} " != *" Authenticode signature "* ]] || options+=("--ca and --signer")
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
  [ -z "$unconfined" ] ||
    proved+=("the commit's code ran here unconfined, as you: $unconfined")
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
# not_a_release WORDS...: the zip is refused as WORDS say, with whether the
# checksum beside it holds its SHA-256 (a damaged download, or a damaged
# release).
not_a_release() {
  echo "scripts/verify-release: $(shown "${zip##*/}") is not a release zip: $*" >&2
  local hash sums
  hash=$(sha256sum <"$zip" | cut -d' ' -f1)
  sums=$zip$checksum_suffix
  [ -f "$sums" ] || sums=$(dirname -- "$zip")/$(shown "${zip##*/}")$checksum_suffix
  if [ ! -f "$sums" ]; then
    echo "scripts/verify-release: there is no ${zip##*/}$checksum_suffix beside it to tell a damaged download from a damaged release" >&2
  elif local named=${sums##*/} &&
    [ "$(checksum_for "$sums" "${named%"$checksum_suffix"}" || :)" = "$hash" ]; then
    echo "scripts/verify-release: its checksum, $(shown "${sums##*/}"), matches it: it is the file that the checksum beside it was made of, which says nothing of who made either" >&2
  else
    echo "scripts/verify-release: its checksum, $(shown "${sums##*/}"), does not match it: download it again" >&2
  fi
  concluded=yes
  exit 2
}
# not_a_zip_or WORDS...: the zip refused as not a zip at all, for what its
# first bytes show, where they are not a zip's local header ("PK\3\4",
# APPNOTE.TXT, section 4.3.7) or an empty zip's end ("PK\5\6"); else as
# WORDS say.
not_a_zip_or() {
  local start
  start=$(head -c 4 -- "$scratch/received.zip" | od -An -tx1 | tr -d ' \n')
  case $start in
    504b0304 | 504b0506) not_a_release "$@" ;;
    '') not_a_release "it is not a zip: it is empty" ;;
    *) not_a_release "it is not a zip: it starts with $(shown "$(head -c 24 -- "$scratch/received.zip" | tr '\0' '?')")" ;;
  esac
}

# cannot_check WORDS...: nothing can be checked on this machine, as WORDS say.
cannot_check() {
  echo "verdict: not checked: $*"
  concluded=yes
  exit 3
}

no_room_to_read() {
  cannot_check "the disk that holds $temporary (TMPDIR) has $(free_kilobytes "$scratch") kB free, too little to read the zip: make room there, or set TMPDIR to a folder with room, then check again."
}

# The zip's shape, from unzip's list alone: one folder, holding the files
# that its Format names, regular files of bounded size, neither encrypted
# nor packed in a way a release is not, and nothing else; then unzip's test
# of every entry's data; then those files alone.
read_zip() {
  command -v unzip >/dev/null ||
    cannot_check "reading the zip takes unzip, which is not installed: install Debian's unzip (scripts/install-deps installs all that this check takes), then check again."
  local zip_size largest=0 entry
  for entry in "${entries[@]}"; do
    largest=$((largest + ${largest_of[$entry]}))
  done
  zip_size=$(stat -c %s -- "$zip")
  [ "$zip_size" -le "$largest" ] || not_a_release "it is larger than a release"
  room "$scratch" $((zip_size / 1024 + 64)) || no_room_to_read
  cp -- "$zip" "$scratch/received.zip"
  LC_ALL=C unzip -Z -T "$scratch/received.zip" >"$scratch/entries" 2>&1 </dev/null ||
    not_a_zip_or "its entries cannot be read: $(shown "$(grep -v '^Archive:' "$scratch/entries" | head -n 1)")"
  local files=() unpacked=0
  local -A sizes=() types=()
  list_entries
  take_format
  check_shape
  for entry in "${files[@]}"; do
    unpacked=$((unpacked + ${sizes[$entry]}))
  done
  room "$scratch" $((unpacked / 1024 + 64)) || no_room_to_read
  if ! LC_ALL=C unzip -tqq "$scratch/received.zip" >"$scratch/test" 2>&1 </dev/null; then
    not_a_release "its data is damaged: unzip's test of it failed: $(shown "$(head -n 2 "$scratch/test")")"
  fi
  # Only those, and none beyond its bound, whatever their headers say.
  received=$scratch/received/$name
  mkdir -p "$received"
  for entry in "${entries[@]}"; do
    (ulimit -f $((${largest_of[$entry]} / 1024 + 1)) &&
      exec unzip -p "$scratch/received.zip" "$name/$entry") \
      >"$received/$entry" 2>"$scratch/unzip.log" </dev/null ||
      not_a_release "its $entry cannot be unpacked whole: $(shown "$(head -n 1 "$scratch/unzip.log")")"
  done
  zip_name=$name.zip
  check_program_header
}

# list_entries: read_zip's files, sizes and types, from unzip's list, with
# what no release of any Format holds refused: entries outside one folder of
# a release's name, encrypted ones, ones packed otherwise, twice the same.
list_entries() {
  local line type size text_or_binary method entry folder
  while IFS= read -r line; do
    case $line in
      "Archive:  "* | "Zip file size: "* | [0-9]*" file"*", "*" bytes uncompressed, "*) continue ;;
    esac
    [[ $line =~ ^(.)[^\ ]*\ +[0-9.]+\ +[a-z0-9]+\ +([0-9]+)\ +(.).\ +([A-Za-z0-9]+)\ +[0-9]{8}\.[0-9]{6}\ (.*)$ ]] ||
      not_a_release "it lists an entry that cannot be read: $(shown "$line")"
    type=${BASH_REMATCH[1]} size=${BASH_REMATCH[2]} text_or_binary=${BASH_REMATCH[3]}
    method=${BASH_REMATCH[4]} entry=${BASH_REMATCH[5]}
    [ "$type" != l ] || entry="${entry%% -> *} (a link)"
    folder=${entry%%/*}
    [[ $folder =~ ^[A-Za-z0-9][A-Za-z0-9._+-]{0,99}$ ]] ||
      not_a_release "its entry $(shown "$entry") is not in a folder of a release's name"
    [ -z "$name" ] || [ "$folder" = "$name" ] ||
      not_a_release "it holds more than one folder: $(shown "$name"), $(shown "$folder")"
    name=$folder
    [ "$type:${entry#"$folder"}" != d:/ ] || continue
    [[ $text_or_binary =~ [a-z] ]] ||
      not_a_release "its $(shown "$entry") is encrypted, as no release is"
    [[ $method =~ ^(stor|def[NXFS])$ ]] ||
      not_a_release "its $(shown "$entry") is packed by a method a release does not use ($(shown "$method"))"
    [[ " ${files[*]} " != *" $entry "* ]] || not_a_release "it holds $(shown "$entry") twice"
    files+=("$entry") sizes[$entry]=$size types[$entry]=$type
  done <"$scratch/entries"
}

# take_format: the shape of the Format that the zip's BUILDINFO.txt names,
# read through a pipe, bounded, before anything of the zip is written;
# the newest Format's where it names none, which the shape check then
# refuses. A Format that this check does not know is refused as such.
take_format() {
  [[ " ${files[*]} " == *" $name/$buildinfo "* ]] || return 0
  local named
  # (Cut short, unzip ends on a broken pipe, which is no fault.)
  named=$(unzip -p "$scratch/received.zip" "$name/$buildinfo" 2>/dev/null </dev/null |
    head -c "${largest_of[$buildinfo]}" | sed -n 's/\r$//; /^Format: /{s///p;q;}') || :
  [ -n "$named" ] && [ "$named" != "$format" ] || return 0
  if [[ $named =~ ^[1-9][0-9]{0,5}$ ]] && [ -f "$clone/release/format-$named.txt" ]; then
    read_format "$named"
  elif [[ ! $named =~ ^[1-9][0-9]{0,5}$ ]]; then
    not_a_release "its $buildinfo names a Format that is no Format's number (Format: $(shown "$named")): a Format is a whole number, as each release's is"
  elif LC_ALL=C unzip -tqq "$scratch/received.zip" "$name/$buildinfo" >/dev/null 2>&1 </dev/null; then
    not_a_release "its $buildinfo is of a format this check does not know (Format: $(shown "$named")): a later scripts/verify-release may know it: update this clone (git pull), then check again"
  fi
}

# check_shape: the entries listed are those of the Format, each within its
# bound.
check_shape() {
  local entry file largest
  for entry in "${files[@]}"; do
    file=${entry#"$name"/} largest=''
    if [ "${types[$entry]}" = - ] && [ -n "$file" ] && [ "$file" != "$entry" ]; then
      largest=${largest_of[$file]-}
    fi
    [ -n "$largest" ] ||
      not_a_release "it holds $(shown "$entry"), which a release does not (a release's folder holds $(listed "${entries[@]}"), regular files, and nothing else)"
    [ "${sizes[$entry]}" -le "$largest" ] ||
      not_a_release "its $(shown "$entry") is of ${sizes[$entry]} bytes, more than a release's ($largest at most)"
  done
  [ ${#files[@]} -eq ${#entries[@]} ] ||
    not_a_release "it should hold one folder with $(listed "${entries[@]}")"
}

# check_program_header: a Windows program begins "MZ" and names, at byte
# 60 (0x3c), where its "PE\0\0" signature is (Microsoft's PE Format,
# sections "MS-DOS Stub" and "Signature").
check_program_header() {
  local file=$received/$program number mz pe=''
  # "MZ" and "PE\0\0", as numbers.
  number_at "$file" 0 2
  mz=$number
  number_at "$file" 60 4
  [ -z "$number" ] || { number_at "$file" "$number" 4 && pe=$number; }
  if [ "$mz" != 23117 ] || [ "$pe" != 17744 ]; then
    not_a_release "its $program is not a Windows program"
  fi
}

# number_at FILE OFFSET BYTES: the number of BYTES, least significant
# first, as a Windows program's header holds it, at OFFSET in FILE, in
# number; "" where FILE ends before its last byte.
number_at() {
  local bytes=() i
  number=''
  read -r -a bytes < <(od -An -tu1 -v -j "$2" -N "$3" -- "$1" 2>/dev/null) || :
  [ ${#bytes[@]} -eq "$3" ] || return 0
  number=0
  for ((i = $3 - 1; i >= 0; i--)); do
    number=$((number * 256 + bytes[i]))
  done
}

read_buildinfo() {
  tr -d '\r' <"$received/$buildinfo" >"$scratch/buildinfo"
  # Each field's first line, read once: given[NAME], for each NAME of the
  # format ("" where the file lacks it; a name the format lacks is an
  # error of this script's, which set -u stops at).
  local line field
  for field in "${fields[@]}"; do given[$field]=''; done
  local -A read_already=()
  while IFS= read -r line || [ -n "$line" ]; do
    [[ $line =~ ^([A-Za-z0-9-]+):\ (.*)$ ]] || continue
    field=${BASH_REMATCH[1]}
    if [ -n "${kind_of[$field]-}" ] && [ -z "${read_already[$field]-}" ]; then
      read_already[$field]=yes given[$field]=${BASH_REMATCH[2]}
    fi
  done <"$scratch/buildinfo"
  [ "${given[Format]}" = "$format" ] ||
    not_a_release "its $buildinfo is not of a format this knows (Format: $(shown "${given[Format]}"))"
  [ "${given[Release]}" = "$name" ] ||
    not_a_release "its $buildinfo names the release $(shown "${given[Release]}"), and its folder is $name"
  local time
  time=${given[Entries-Time]}
  if [[ ! $time =~ ^[0-9]{1,10}$ ]] || [ "$time" -lt "$earliest_time" ] ||
    [ "$time" -gt "$latest_time" ]; then
    not_a_release "its $buildinfo gives its entries the time $(shown "$time"), which no release has (from $earliest_time, $(utc "$earliest_time"), to $latest_time)"
  fi
  # What a release's maker writes, and nothing else.
  local commit tree
  commit=${given[Commit]} tree=${given[Tree]}
  [[ $commit =~ ^([0-9a-f]{40}|none)$ ]] ||
    not_a_release "its $buildinfo names as its commit $(shown "$commit"), which is neither 40 hexadecimal digits nor none"
  case $tree in
    "as committed" | "with changes not committed" | "not a git checkout" | "no git found to read it") ;;
    *) not_a_release "its $buildinfo says its tree was $(shown "$tree"), which a release's maker never writes" ;;
  esac
}

# The checksum: the zip's SHA-256, for the zip's own name, in any form
# that sha256sum -c reads (checksum_for). (A browser may have renamed a
# second download of the zip: the checksum is looked for under either
# name.)
check_checksum() {
  local hash given_hash
  hash=$(sha256sum <"$zip" | cut -d' ' -f1)
  checksum=$zip$checksum_suffix
  [ -f "$checksum" ] || checksum=$(dirname -- "$zip")/$zip_name$checksum_suffix
  if [ ! -f "$checksum" ]; then
    step checksum "not checked" "there is no $zip_name$checksum_suffix beside the zip"
  elif ! given_hash=$(checksum_for "$checksum" "$zip_name"); then
    step checksum "not checked" "$zip_name$checksum_suffix has no line for $zip_name that sha256sum -c would read"
  elif [ "$given_hash" = "$hash" ]; then
    step checksum passed "$zip_name$checksum_suffix holds the zip's SHA-256"
  else
    step checksum failed "$zip_name$checksum_suffix does not hold the zip's SHA-256 for $zip_name, which is $hash"
  fi
}

# checksum_for FILE NAME: the SHA-256, in lower case, that the checksum
# FILE (its first 1000 bytes) gives for NAME, read as GNU sha256sum -c
# reads a line: a CR before its end and blanks before it left out, a
# leading \ saying that its name is escaped; then "HASH NAME", one blank
# between, and then a space or a * (binary mode) that is not the name's,
# or BSD's "SHA256 (NAME) = HASH". A name is NAME with ./ before it too.
# Fails where no line names NAME.
checksum_for() {
  local line name hash escaped
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    line=${line#"${line%%[! $'\t']*}"}
    escaped=''
    if [[ $line == \\* ]]; then escaped=yes line=${line:1}; fi
    if [[ $line =~ ^SHA256\ ?\((.*)\)\ ?=\ ([0-9A-Fa-f]{64})$ ]]; then
      name=${BASH_REMATCH[1]} hash=${BASH_REMATCH[2]}
    elif [[ $line =~ ^([0-9A-Fa-f]{64})[\ $'\t'][\ *]?(.+)$ ]]; then
      hash=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]}
    else
      continue
    fi
    if [ -n "$escaped" ]; then
      name=${name//\\\\/$'\001'} name=${name//\\n/$'\n'} name=${name//$'\001'/\\}
    fi
    while [[ $name == ./* ]]; do name=${name#./}; done
    if [ "$name" = "$2" ]; then
      printf '%s' "${hash,,}"
      return 0
    fi
  done < <(head -c 1000 -- "$1")
  return 1
}

# gpg_status TOKEN [FIELD]: whether gpg's own status lines of the signature
# taken (take_signature, in status_lines) hold TOKEN, or the FIELDth word
# of its first such line. (Read here, not by awk: it is asked a dozen
# times a check.)
gpg_status() {
  local tag token words fields
  while read -r tag token words; do
    if [ "$tag" != "[GNUPG:]" ] || [ "$token" != "$1" ]; then continue; fi
    if [ "${2:-0}" -gt 0 ]; then
      read -ra fields <<<"$words"
      printf '%s\n' "${fields[$2 - 1]-}"
    fi
    return 0
  done <"$status_lines"
  return 1
}

# take_signature KEY...: of the signatures in the .asc (anyone can add
# one), the one that decides, whose status lines gpg_status then reads
# (status_lines): the first good one by one of the KEYs (or, with none
# named, by a key that the receiver's keyring holds as valid), else the
# first. others is what the rest were made by.
take_signature() {
  local count i by taken=0
  count=$(awk -v out="$scratch/gpg." '$1 == "[GNUPG:]" && $2 == "NEWSIG" { n++ }
    n { print > (out n) } END { print n + 0 }' "$scratch/gpg")
  for ((i = 1; i <= count; i++)); do
    status_lines=$scratch/gpg.$i
    if [ "$taken" -eq 0 ] && gpg_status GOODSIG && by_a_key_taken "$@"; then taken=$i; fi
  done
  [ "$taken" -gt 0 ] || taken=1
  others=()
  for ((i = 1; i <= count; i++)); do
    [ "$i" -ne "$taken" ] || continue
    status_lines=$scratch/gpg.$i
    by=$(gpg_status VALIDSIG 10 || gpg_status ERRSIG 7 || gpg_status ERRSIG 1 ||
      gpg_status BADSIG 1 || echo "a key gpg does not name")
    others+=("$(shown "$by")")
  done
  status_lines=$scratch/gpg
  [ "$count" -eq 0 ] || status_lines=$scratch/gpg.$taken
}

# by_a_key_taken KEY...: whether the signature taken is by one of the KEYs,
# or, with none, by a key that the receiver's keyring holds as valid.
by_a_key_taken() {
  if [ $# -gt 0 ]; then
    [[ " $* " == *" $(gpg_status VALIDSIG 10) "* || " $* " == *" $(gpg_status VALIDSIG 1) "* ]]
  else
    gpg_status TRUST_FULLY || gpg_status TRUST_ULTIMATE
  fi
}

# The receiver's own keyring and trust, copied into GNUPG_HOME, which gpg
# may then write in as it likes: the receiver's home is only read.
copy_receivers_keyring() {
  local home=${GNUPGHOME:-${HOME:-/nonexistent}/.gnupg} file
  for file in pubring.kbx pubring.gpg trustdb.gpg; do
    [ ! -f "$home/$file" ] || cp -- "$home/$file" "$1/"
  done
}

# The OpenPGP signature of the checksum: by the key the receiver names, or
# by one that the receiver's own keyring holds as valid.
check_openpgp_signature() {
  local what="OpenPGP signature" named=${openpgp_key}${openpgp_fingerprint}
  signature=$checksum$signature_suffix
  local signature_name=$zip_name$checksum_suffix$signature_suffix
  if [ ! -f "$signature" ]; then
    if [ -n "$named" ]; then
      step "$what" failed "there is no $signature_name beside the zip, and you named the publisher's key (--openpgp-key)"
    else
      step "$what" none "there is no $signature_name beside the zip"
    fi
    return
  fi
  if [ ! -f "$checksum" ]; then
    step "$what" "not checked" "it signs $zip_name$checksum_suffix, which is not there"
    return
  elif ! command -v gpg >/dev/null; then
    not_checked "$what" "$named" "gpg is not installed: install Debian's gnupg, then check again"
    return
  fi
  local home=$scratch/gnupg keys=() trust=()
  keyring_of_named_keys || return 0
  # gpg rather than gpgv, which would take a key that has expired.
  gpg --batch --homedir "$home" "${trust[@]}" --no-auto-key-retrieve \
    --status-fd 1 --verify -- "$signature" "$checksum" \
    >"$scratch/gpg" 2>"$scratch/gpg.err" </dev/null || :
  local others status_lines
  take_signature "${keys[@]}"
  judge_openpgp_signature
}

# keyring_of_named_keys: the GnuPG home that the signature is checked in,
# home: the named key's alone (keys, trusted as named), or a copy of the
# receiver's keyring. Where the named key cannot be had, the step says why,
# and it fails.
keyring_of_named_keys() {
  mkdir -m 700 "$home" "$scratch/receivers"
  if [ -n "$openpgp_key" ]; then
    # The named file's keys alone, in a keyring of this check's own: its
    # public keys only. With no agent started (an import starts one), a
    # secret key that the file wrongly holds is left out.
    gpg --batch --homedir "$home" --no-autostart --status-fd 1 --import -- "$openpgp_key" \
      >"$scratch/import" 2>&1 </dev/null || :
    local tag word key
    while read -r tag word _ key _; do
      [ "$tag $word" != "[GNUPG:] IMPORT_OK" ] || keys+=("$key")
    done <"$scratch/import"
    # Its status lines read whole: grep -q would end before gpg does, and
    # gpg, writing on, would end of a broken pipe as the key's fault.
    local again=''
    [ ${#keys[@]} -ne 0 ] || again=$(gpg --batch --homedir "$home" --no-autostart \
      --ignore-time-conflict --status-fd 1 --import -- "$openpgp_key" 2>/dev/null </dev/null) ||
      :
    if [[ $again == *" IMPORT_OK "* ]]; then
      step "$what" "not checked" "$(clock_behind "the key in $(shown "$openpgp_key") (--openpgp-key)")"
      return 1
    elif [ ${#keys[@]} -eq 0 ]; then
      step "$what" "not checked" "gpg found no OpenPGP key in $(shown "$openpgp_key") (--openpgp-key): name the file in which the publisher publishes their public key"
      return 1
    fi
    trust=(--trust-model always)
  elif [ -n "$openpgp_fingerprint" ]; then
    copy_receivers_keyring "$scratch/receivers"
    gpg --batch --homedir "$scratch/receivers" --export "$openpgp_fingerprint" \
      >"$scratch/publisher.gpg" 2>/dev/null </dev/null || :
    if [ ! -s "$scratch/publisher.gpg" ]; then
      step "$what" "not checked" "your keyring holds no key $openpgp_fingerprint (--openpgp-key): import the publisher's published key, or name its file"
      return 1
    fi
    gpg --batch --homedir "$home" --no-autostart --import "$scratch/publisher.gpg" \
      >/dev/null 2>&1 </dev/null || :
    keys=("$openpgp_fingerprint")
    trust=(--trust-model always)
  else
    copy_receivers_keyring "$home"
  fi
}

# judge_openpgp_signature: the step of the signature taken, as gpg's own
# status lines tell it.
judge_openpgp_signature() {
  local valid signing_key claimed_key also=''
  [ ${#others[@]} -eq 0 ] ||
    also=" (beside it, signatures by other keys, which count for nothing: ${others[*]})"
  valid=$(gpg_status VALIDSIG 10 || :) signing_key=$(gpg_status VALIDSIG 1 || :)
  claimed_key=${given[OpenPGP-Key]}
  if gpg_status BADSIG; then
    step "$what" failed "it is not a good signature of $zip_name$checksum_suffix: the file was changed after it was signed, or the signature is of other bytes"
  elif gpg_status REVKEYSIG; then
    step "$what" failed "it was made by the key $valid, which has since been revoked"
  elif gpg_status EXPKEYSIG; then
    # Good, but by a key that can no longer vouch: whoever holds it now
    # could have made it, with the time they liked.
    local expired
    expired=$(gpg_status KEYEXPIRED 1 || :)
    [[ ! $expired =~ ^[0-9]+$ ]] || expired=" on $(utc "$expired")"
    [[ $expired == " on "* ]] || expired=''
    not_checked "$what" "$named" "it is a good signature by the key $valid, which expired$expired, after which it vouches for nothing: ask the publisher for their key with its expiry extended, as they publish it again, then check again with it"
  elif gpg_status EXPSIG; then
    step "$what" failed "the signature itself has expired (by the key $valid)"
  elif gpg_status ERRSIG; then
    # The key the signature says it is by: its own claim, which only
    # names it here.
    local by
    by=$(gpg_status ERRSIG 7 || :)
    [[ $by =~ ^[0-9A-F]{40,64}$ ]] || by=$(gpg_status ERRSIG 1 || :)
    by=$(shown "$by")
    if ! gpg_status NO_PUBKEY && grep -q 'in the future' "$scratch/gpg.err"; then
      not_checked "$what" "$named" "$(clock_behind "the key $by")"
    elif ! gpg_status NO_PUBKEY; then
      not_checked "$what" "$named" "gpg could not check it (it says it was made by the key $by): $(shown "$(head -n 1 "$scratch/gpg.err")")"
    elif [ -n "$named" ]; then
      step "$what" failed "it was made by another key ($by), not by the publisher's key that you named (--openpgp-key: ${keys[*]})"
    else
      not_asked "$what" "it was made by the key $by, which your keyring does not hold: name the publisher's key, as the publisher publishes it, with --openpgp-key"
    fi
  elif ! gpg_status GOODSIG || [ -z "$valid" ]; then
    step "$what" failed "gpg finds no signature in $signature_name"
  elif [ -n "$named" ] && [[ " ${keys[*]} " != *" $valid "* ]] &&
    [[ " ${keys[*]} " != *" $signing_key "* ]]; then
    step "$what" failed "it was made by the key $valid, not by the publisher's key that you named (--openpgp-key: ${keys[*]})"
  elif [ -z "$named" ] && ! gpg_status TRUST_FULLY && ! gpg_status TRUST_ULTIMATE; then
    not_asked "$what" "it was made by the key $valid, which your keyring holds but which you have not certified: name the publisher's key with --openpgp-key, or certify it"
  elif [ "$valid" != "$claimed_key" ]; then
    step "$what" failed "it was made by the key $valid, and $buildinfo names $(shown "$claimed_key")"
  else
    step "$what" passed "a good signature of $zip_name$checksum_suffix by the key $valid$also"
    proved+=("its checksum is signed by the OpenPGP key $valid")
    [ -z "$named" ] || vouched=yes
  fi
}

# clock_behind WHAT: the words for WHAT made after the time that this
# machine's clock gives.
clock_behind() {
  echo "$1 was made after the time that this machine's clock gives ($(date -u '+%Y-%m-%d %H:%M:%S UTC')): set the clock right, then check again"
}

# What openssl reads of each certificate file, asked once a file, as the
# files are made (each start of openssl costs tens of milliseconds): its
# subject, its issuer, its SHA-256 fingerprint, the extended key usages it
# holds, as openssl names them, a line each, and its key usage's line.
# They are the Authenticode step's own (check_authenticode_signature).
read_certificate() {
  local line usages='' key_usage='' pem=''
  # A file of the same bytes as one read already, as the pool's copies are.
  IFS= read -r -d '' pem <"$1" || :
  subject_of[$1]='' issuer_of[$1]='' fingerprint_of[$1]='' usages_of[$1]='' key_usage_of[$1]=''
  # No bytes, no certificate.
  [ -n "$pem" ] || return 0
  local same=${first_with[$pem]-}
  if [ -n "$same" ]; then
    subject_of[$1]=${subject_of[$same]} issuer_of[$1]=${issuer_of[$same]}
    fingerprint_of[$1]=${fingerprint_of[$same]} usages_of[$1]=${usages_of[$same]}
    key_usage_of[$1]=${key_usage_of[$same]}
    return
  fi
  first_with[$pem]=$1
  while IFS= read -r line; do
    case $line in
      subject=*) subject_of[$1]=${line#subject=} ;;
      issuer=*) issuer_of[$1]=${line#issuer=} ;;
      *" Fingerprint="*) fingerprint_of[$1]=${line#* Fingerprint=} ;;
      "X509v3 Extended Key Usage:"*) usages=next ;;
      "X509v3 Key Usage:"*) key_usage=next ;;
      *) if [ "$usages" = next ]; then usages=$line; fi
        if [ "$key_usage" = next ]; then key_usage=${line#"${line%%[! ]*}"}; fi ;;
    esac
  done < <(openssl x509 -in "$1" -noout -subject -issuer -fingerprint -sha256 \
    -ext extendedKeyUsage,keyUsage -nameopt compat 2>/dev/null)
  [ "$usages" != next ] || usages=''
  [ "$key_usage" != next ] || key_usage=''
  key_usage_of[$1]=$key_usage
  # One a line, as openssl names them, without the spaces around.
  local usage all=()
  IFS=, read -ra all <<<"$usages"
  for usage in "${all[@]}"; do
    usage=${usage#"${usage%%[! ]*}"} usage=${usage%"${usage##*[! ]}"}
    [ -z "$usage" ] || usages_of[$1]+=${usages_of[$1]:+$'\n'}$usage
  done
}

# known CERTIFICATE...: each certificate read, once: its subject_of,
# issuer_of and the rest may then be read without a subshell, which costs
# a fork of this script each.
known() {
  local certificate
  for certificate; do
    [ -n "${fingerprint_of[$certificate]+read}" ] || read_certificate "$certificate"
  done
}

# x509 FILE -subject|-issuer: the certificate's subject or issuer, as
# openssl reads them.
x509() {
  known "$1"
  if [ "$2" = -subject ]; then
    printf '%s' "${subject_of[$1]}"
  else
    printf '%s' "${issuer_of[$1]}"
  fi
}

# split_certificates FILE FOLDER: each certificate of the PEM FILE, as
# openssl reads them, into FOLDER/1.pem, FOLDER/2.pem, and so on, in order.
split_certificates() {
  mkdir "$2"
  awk -v folder="$2" '{ gsub(/\r/, "") }
      /^-----BEGIN CERTIFICATE-----$/ { n++; file = folder "/" n ".pem" }
      file { print > file } /^-----END CERTIFICATE-----$/ { close(file); file = "" }' <"$1"
  # Those that openssl cannot read are no certificates.
  local certificate
  for certificate in "$2"/*.pem; do
    [ -f "$certificate" ] || continue
    read_certificate "$certificate"
    [ -n "${fingerprint_of[$certificate]}" ] || rm "$certificate"
  done
}

# The signer's certificate, as the certificates the signature carries
# show it, in leaf: the one that issued none of the others, if only one.
find_leaf() {
  local certificate other issues
  leaf=''
  known "$scratch/bag"/*.pem
  for certificate in "$scratch/bag"/*.pem; do
    issues=''
    for other in "$scratch/bag"/*.pem; do
      if [ "$other" != "$certificate" ] &&
        [ "${issuer_of[$other]}" = "${subject_of[$certificate]}" ]; then
        issues=yes
      fi
    done
    [ -z "$issues" ] || continue
    [ -z "$leaf" ] || { leaf=''; return; }
    leaf=$certificate
  done
}

# The authority at the top of the chain that CERTIFICATE's issuers make of
# the signature's certificates: its name, for a message.
top_issuer() {
  local current=$1 issuer certificate found
  for _ in 1 2 3 4 5 6 7 8; do
    issuer=$(x509 "$current" -issuer) found=''
    for certificate in "$scratch/bag"/*.pem; do
      if [ "$certificate" != "$current" ] &&
        [ "$(x509 "$certificate" -subject)" = "$issuer" ]; then
        found=$certificate
      fi
    done
    [ -n "$found" ] || break
    current=$found
  done
  shown "$issuer"
}

# test.exe's Authenticode signature: by the subject the receiver names,
# under the authority the receiver names, with the usages and at the time
# that Windows would judge it by; without them, only what it names is said.
check_authenticode_signature() {
  local what="Authenticode signature"
  local -A subject_of=() issuer_of=() fingerprint_of=() usages_of=() key_usage_of=() first_with=()
  local leaf='' chain=() chain_error='' chain_tried=() partial=() stamp='' refusing='' gave_up=''
  local stamp_refused='' stamp_authority=''
  signed=''
  authenticode_signature_taken || return 0
  signed=yes
  openssl pkcs7 -inform DER -in "$scratch/signature.der" -print_certs \
    -out "$scratch/bag.pem" 2>/dev/null || :
  split_certificates "$scratch/bag.pem" "$scratch/bag"
  local claimed_subject subject
  claimed_subject=${given[Authenticode-Subject]}
  find_leaf
  if [ -z "$ca" ]; then
    judge_unnamed_authority
    return
  elif [ -z "$signer" ]; then
    step "$what" "not checked" "you named an authority (--ca), but not whom under it you trust: name the publisher's certificate subject with --signer, as the publisher publishes it${leaf:+ (this signature names $(shown "$(x509 "$leaf" -subject)"))}"
    return
  fi
  split_certificates "$ca" "$scratch/named"
  if ! compgen -G "$scratch/named/*.pem" >/dev/null; then
    step "$what" "not checked" "openssl finds no certificate in $(shown "$ca") (--ca): name the file of the publisher's authority's certificate, in PEM"
    return
  fi
  signed_content "$scratch/signature.der" "$scratch/content"
  if ! openssl smime -verify -binary -inform DER -in "$scratch/signature.der" \
    -content "$scratch/content" -noverify -signer "$scratch/signer.pem" \
    -out /dev/null >/dev/null 2>&1; then
    step "$what" failed "its signature is not good: it was not made by the key of the certificate it names"
    return
  fi
  read_certificate "$scratch/signer.pem"
  subject=$(x509 "$scratch/signer.pem" -subject)
  sort_named_certificates
  local at=()
  timestamp_time && at=(-attime "$stamp")
  chain_of "$scratch/signer.pem" "${at[@]}"
  judge_chain
}

# authenticode_signature_taken: whether test.exe's signature was taken out
# of it, into signature.der; where it was not, the step says why (and
# signed is unknown without the tools to tell).
authenticode_signature_taken() {
  local lacking=()
  command -v osslsigncode >/dev/null || lacking+=(osslsigncode)
  # On PATH: openssl is also the name of the function that runs it.
  type -P openssl >/dev/null || lacking+=(openssl)
  if [ ${#lacking[@]} -eq 2 ]; then
    signed=unknown
    not_checked "$what" "$ca" "osslsigncode and openssl are not installed: install Debian's packages of those names, then check again"
    return 1
  elif [ ${#lacking[@]} -eq 1 ]; then
    signed=unknown
    not_checked "$what" "$ca" "${lacking[0]} is not installed: install Debian's package of that name, then check again"
    return 1
  fi
  osslsigncode extract-signature -in "$received/$program" \
    -out "$scratch/signature.der" >/dev/null 2>&1 </dev/null && return 0
  if certificate_table_given; then
    step "$what" failed "$program names a certificate table that holds no signature osslsigncode can read (bytes after it, or a damaged one): it is not a program as a signing tool leaves it"
  elif [ -n "$ca" ]; then
    step "$what" failed "$program is not signed, and you named the publisher's authority (--ca)"
  else
    step "$what" none "$program is not signed"
    [ -f "$signature" ] ||
      proved+=("the release is not signed: nothing in it says who made it")
  fi
  return 1
}

# judge_unnamed_authority: with no authority named, only what the
# signature names is said, and that it names what BUILDINFO.txt does.
judge_unnamed_authority() {
  if [ -z "$leaf" ]; then
    not_asked "$what" "$program is signed, by a certificate that it does not single out: name the publisher's authority with --ca and --signer to check it"
    return
  fi
  subject=$(x509 "$leaf" -subject)
  if [ "$subject" != "$claimed_subject" ]; then
    step "$what" failed "$program's signature names $(shown "$subject"), and $buildinfo names $(shown "$claimed_subject")"
  else
    not_asked "$what" "$program is signed by a certificate that names $(shown "$subject"); whose it is, and that it signed these bytes, were not checked: name the publisher's root authority's certificate with --ca, and its subject with --signer"
  fi
}

# judge_chain: the step of a signature checked under the named authority:
# its chain, at the time Windows would judge it by, the usages it allows,
# the subject named, and the bytes it signs.
judge_chain() {
  local when
  when="at this machine's time ($(date -u '+%Y-%m-%d %H:%M:%S UTC'))"
  [ -z "$stamp" ] || when="at the time of its timestamp ($(utc "$stamp"))"
  if [ -z "$stamp" ] && [ "$stamp_refused" = foreign ]; then
    step "$what" failed "its timestamp is not a timestamp of this signature: it does not verify over this signature's value, even by its own certificates (another signature's, planted, or a damaged one)"
  elif [ ${#chain[@]} -eq 0 ] && [ -n "$gave_up" ]; then
    step "$what" "not checked" "its certificates make more chains to try than this check tries (200 steps, 16 chains), and none it tried leads to the authority you named (--ca): ask the publisher for a signature that carries its chain alone"
  elif [ ${#chain[@]} -eq 0 ] && [ -z "$chain_error" ]; then
    step "$what" failed "its chain does not lead to the authority you named (--ca): it leads to $(top_issuer "$scratch/signer.pem")"
  elif [[ $chain_error =~ ^error\ 10\ at\ ([0-9]+) ]]; then
    local ended
    ended=$(utc "$(end_of "${chain_tried[${BASH_REMATCH[1]}]}")")
    if [ -n "$stamp" ]; then
      step "$what" failed "it was signed after its certificate's end ($ended), by its timestamp's time ($(utc "$stamp"))"
    else
      local whose
      whose=$(shown "$(x509 "${chain_tried[${BASH_REMATCH[1]}]}" -subject)")
      if [ "$stamp_refused" = unnamed ]; then
        step "$what" "not checked" "the certificate of $whose ended on $ended; its timestamp, by $(shown "$stamp_authority"), would keep it valid past that, but it is under an authority you did not name: name that timestamp authority's root certificate with --timestamp-ca, then check again"
      else
        step "$what" "not checked" "the certificate of $whose ended on $ended, and the signature has no timestamp, which would have kept it valid past that: Windows too no longer takes it. Ask the publisher for a release signed with a timestamp"
      fi
    fi
  elif [[ $chain_error =~ ^error\ 9\ at\ ([0-9]+) ]]; then
    local begun certificate=${chain_tried[${BASH_REMATCH[1]}]}
    begun=$(utc "$(start_of "$certificate")")
    if [ -n "$stamp" ]; then
      step "$what" failed "it was signed before its certificate's start ($begun), by its timestamp's time ($(utc "$stamp"))"
    else
      step "$what" "not checked" "the certificate of $(shown "$(x509 "$certificate" -subject)") is valid from $begun, after the time that this machine's clock gives ($(date -u '+%Y-%m-%d %H:%M:%S UTC')): set the clock right, then check again"
    fi
  elif [ -n "$chain_error" ]; then
    step "$what" failed "its chain to the authority you named does not hold $when: openssl says: $(shown "$chain_error")"
  elif ! usage_allows "${chain[0]}" leaf; then
    step "$what" failed "it is signed by $(shown "$subject"), whose certificate is not for code signing (its extended key usage does not hold codeSigning, 1.3.6.1.5.5.7.3.3)"
  elif [ -n "${key_usage_of[${chain[0]}]}" ] &&
    [[ ", ${key_usage_of[${chain[0]}]}," != *", Digital Signature,"* ]]; then
    step "$what" failed "it is signed by $(shown "$subject"), whose certificate's key usage does not allow signatures (it lacks digitalSignature, RFC 5280, section 4.2.1.3), as Windows requires"
  elif ! authorities_allow_code_signing; then
    step "$what" failed "the authority $(shown "$(x509 "$refusing" -subject)") above $(shown "$subject") is limited to other usages than code signing"
  elif [ "$(certificate_name "${chain[0]}")" != "$signer_name" ]; then
    step "$what" failed "it is signed by $(shown "$subject"), not by the subject you named (--signer $(shown "$signer")): another holder of a certificate under the same authority"
  elif ! signs_this_program; then
    step "$what" failed "$program is not what was signed: it was changed after its signature was made"
  elif [ "$subject" != "$claimed_subject" ]; then
    step "$what" failed "$program is signed by $(shown "$subject"), and $buildinfo names $(shown "$claimed_subject")"
  else
    local authority
    authority=$(shown "$(x509 "${chain[-1]}" -subject)")
    step "$what" passed "signed by $(shown "$subject"), under the authority $authority (--ca)${stamp:+, timestamped at $(utc "$stamp")}"
    proved+=("its $program is signed by $(shown "$subject") under $authority")
  fi
}

# utc SECONDS: the time SECONDS since 1970, as a reader reads it.
utc() {
  date -u -d "@$1" '+%Y-%m-%d %H:%M:%S UTC'
}
# start_of, end_of CERTIFICATE: its validity's start, its end, in seconds.
start_of() {
  date -u -d "$(openssl x509 -in "$1" -noout -startdate | sed 's/^notBefore=//')" +%s
}
end_of() {
  date -u -d "$(openssl x509 -in "$1" -noout -enddate | sed 's/^notAfter=//')" +%s
}

# certificate_table_given: whether test.exe's header names a certificate
# table, where a signature would be: its size in the header's data
# directory 4. By Microsoft's PE Format, section "Optional Header Data
# Directories": the optional header follows the 4-byte signature and the
# 20-byte COFF header; its data directories begin at its byte 112 for
# PE32+ (magic 0x20b) and 96 for PE32, 8 bytes each (address, size); the
# Certificate Table is entry 4.
certificate_table_given() {
  local file=$received/$program number pe directory
  number_at "$file" 60 4
  pe=$number
  # The optional header's magic: 523 (0x20b) for a 64-bit program.
  number_at "$file" $((pe + 24)) 2
  directory=$((pe + 24 + (number == 523 ? 112 : 96) + 4 * 8))
  number_at "$file" $((directory + 4)) 4
  [ -n "$number" ] && [ "$number" -gt 0 ]
}

# sort_named_certificates: of the certificates the receiver named, the
# self-signed ones are the anchors trusted (anchors.pem); the others only
# help to build a chain. With none self-signed, each named is an anchor of
# its own (partial).
sort_named_certificates() {
  local certificate
  : >"$scratch/anchors.pem"
  : >"$scratch/helpers.pem"
  partial=()
  for certificate in "$scratch/named"/*.pem; do
    known "$certificate"
    if [ "${subject_of[$certificate]}" = "${issuer_of[$certificate]}" ] &&
      openssl verify -no-CApath -no-CAstore -no_check_time -CAfile "$certificate" \
        -check_ss_sig "$certificate" >/dev/null 2>&1; then
      cat "$certificate" >>"$scratch/anchors.pem"
    else
      cat "$certificate" >>"$scratch/helpers.pem"
    fi
  done
  if [ ! -s "$scratch/anchors.pem" ]; then
    mv "$scratch/helpers.pem" "$scratch/anchors.pem"
    : >"$scratch/helpers.pem"
    partial=(-partial_chain)
  fi
  cat "$scratch/bag.pem" "$scratch/helpers.pem" >"$scratch/pool.pem"
  split_certificates "$scratch/pool.pem" "$scratch/pool"
  split_certificates "$scratch/anchors.pem" "$scratch/anchors"
}

# chain_of CERTIFICATE [-attime SECONDS]: the chain from CERTIFICATE to an
# anchor, through the certificates of the pool, that openssl verifies (at
# SECONDS, or now), in chain, CERTIFICATE first. Where none holds, chain is
# empty, and chain_error is what openssl said of the last one that reached
# an anchor (nothing, if none did), chain_tried that chain.
chain_of() {
  local leaf=$1 searched=0 verified=0
  shift
  chain=() chain_error='' chain_tried=() gave_up=''
  path_up "$*" "$leaf" || :
}

# path_up ATTIME CERTIFICATE...: the search, one issuer up from the last
# CERTIFICATE; at most eight deep, and, whatever the signature holds, at
# most 200 steps and 16 chains given to openssl, past which it gives up
# (gave_up).
path_up() {
  local attime=$1 current=${!#} anchor candidate
  shift
  searched=$((searched + 1))
  if [ "$searched" -gt 200 ] || [ "$verified" -ge 16 ]; then
    gave_up=yes
    return 1
  fi
  for anchor in "$scratch/anchors"/*.pem; do
    if [ -f "$anchor" ] && same_certificate "$current" "$anchor"; then
      chain_holds "$attime" "$@"
      return
    fi
  done
  for anchor in "$scratch/anchors"/*.pem; do
    if [ -f "$anchor" ] && issued_by "$current" "$anchor"; then
      chain_holds "$attime" "$@" "$anchor" && return 0
    fi
  done
  [ $# -lt 8 ] || return 1
  for candidate in "$scratch/pool"/*.pem; do
    if [ ! -f "$candidate" ] || ! issued_by "$current" "$candidate"; then continue; fi
    local seen='' certificate
    for certificate in "$@"; do
      ! same_certificate "$certificate" "$candidate" || seen=yes
    done
    [ -z "$seen" ] || continue
    path_up "$attime" "$@" "$candidate" && return 0
  done
  return 1
}

same_certificate() {
  known "$1" "$2"
  [ -n "${fingerprint_of[$1]}" ] && [ "${fingerprint_of[$1]}" = "${fingerprint_of[$2]}" ]
}
# issued_by CERTIFICATE ISSUER: whether ISSUER's name is CERTIFICATE's
# issuer's (openssl then checks the signature, in chain_holds).
issued_by() {
  known "$1" "$2"
  [ "${issuer_of[$1]}" = "${subject_of[$2]}" ] && ! same_certificate "$1" "$2"
}

# chain_holds ATTIME CERTIFICATE... ANCHOR: whether openssl verifies the
# first CERTIFICATE through the others, these alone, to ANCHOR.
chain_holds() {
  local attime=$1
  shift
  local certificates=("$@") middle=$scratch/middle.pem untrusted=()
  : >"$middle"
  local i
  for ((i = 1; i < ${#certificates[@]} - 1; i++)); do
    cat "${certificates[$i]}" >>"$middle"
  done
  [ ! -s "$middle" ] || untrusted=(-untrusted "$middle")
  verified=$((verified + 1))
  # shellcheck disable=SC2086 # ATTIME is "-attime SECONDS" or nothing
  if openssl verify -no-CApath -no-CAstore "${partial[@]}" -CAfile "${certificates[-1]}" \
    "${untrusted[@]}" -purpose any $attime "${certificates[0]}" >"$scratch/chain.log" 2>&1; then
    # What an earlier chain's try found counts for nothing now.
    chain=("${certificates[@]}") chain_error='' chain_tried=()
    return 0
  fi
  chain_error=$(grep -m 1 '^error [0-9]* at [0-9]* depth' "$scratch/chain.log" ||
    head -n 1 "$scratch/chain.log")
  chain_tried=("${certificates[@]}")
  return 1
}

# usage_allows CERTIFICATE leaf|authority: whether its extended key usage,
# as openssl names the OIDs it holds, allows code signing: a leaf must hold
# codeSigning; an authority may also hold none, or any usage.
usage_allows() {
  known "$1"
  local usages=${usages_of[$1]}
  if [ -z "$usages" ]; then
    [ "$2" = authority ]
  else
    grep -qx 'Code Signing' <<<"$usages" ||
      { [ "$2" = authority ] && grep -qx 'Any Extended Key Usage' <<<"$usages"; }
  fi
}
# authorities_allow_code_signing: whether each authority of chain allows
# it; the first that does not, in refusing.
authorities_allow_code_signing() {
  local certificate
  refusing=''
  for certificate in "${chain[@]:1}"; do
    usage_allows "$certificate" authority || { refusing=$certificate; return 1; }
  done
}

# timestamp_time: whether the signature has an RFC 3161 timestamp that
# counts: a token of the signer's own timestamp attribute whose message
# imprint is the digest of this signature's value, and which openssl
# verifies under the certificates the receiver named, its authority's
# certificate for time stamping, at the token's own time; that time, in
# seconds, in stamp. A timestamp there that does not count leaves
# stamp_refused saying why: "foreign", a token that does not verify even
# by its own certificates over this signature's value (one of another
# signature, planted, or a damaged one), or "unnamed", one whose authority,
# stamp_authority, is not under a certificate the receiver named.
timestamp_time() {
  local parse=$scratch/signature.parse value=$scratch/stamped.value token
  stamp='' stamp_refused='' stamp_authority=''
  # The named authorities, and those named for timestamps alone.
  cat "$scratch/anchors.pem" ${timestamp_ca:+"$timestamp_ca"} >"$scratch/stamp-anchors.pem"
  openssl asn1parse -inform DER -in "$scratch/signature.der" >"$parse" 2>/dev/null || return 1
  local kind offset header length tokens=0
  while read -r kind offset header length; do
    if [ "$kind" = value ]; then
      cut_out "$scratch/signature.der" "$offset" "$header" "$length" content >"$value"
      continue
    fi
    if [ ! -s "$value" ] || [ "$tokens" -ge 4 ]; then break; fi
    tokens=$((tokens + 1)) token=$scratch/stamp.$tokens.der
    cut_out "$scratch/signature.der" "$offset" "$header" "$length" whole >"$token"
    local time
    time=$(openssl ts -reply -token_in -in "$token" -token_out -text 2>/dev/null |
      sed -n 's/^Time stamp: //p')
    time=$(date -u -d "$time" +%s 2>/dev/null) || time=''
    if [ -n "$time" ] && openssl ts -verify -token_in -in "$token" -data "$value" \
      -CAfile "$scratch/stamp-anchors.pem" -untrusted "$scratch/pool.pem" "${partial[@]}" \
      -attime "$time" >/dev/null 2>&1; then
      stamp=$time stamp_refused=''
      return 0
    fi
    # By its own certificates alone: whether it is this signature's at all.
    openssl pkcs7 -inform DER -in "$token" -print_certs -out "$token.pem" >/dev/null 2>&1 ||
      : >"$token.pem"
    if [ -n "$time" ] && [ -s "$token.pem" ] && openssl ts -verify -token_in -in "$token" \
      -data "$value" -CAfile "$token.pem" -partial_chain -no_check_time >/dev/null 2>&1; then
      [ "$stamp_refused" = foreign ] || stamp_refused=unnamed
      stamp_authority=$(openssl x509 -in "$token.pem" -noout -subject -nameopt compat \
        2>/dev/null | sed -n '1s/^subject=//p')
    else
      stamp_refused=foreign
    fi
  done < <(signer_parts "$parse")
  return 1
}


# signed_content SIGNATURE OUT: what the Authenticode SIGNATURE signs, its
# SpcIndirectDataContent's value (the digest of test.exe, with how it was
# made), as openssl's parse of it places it, into OUT.
signed_content() {
  local line offset header
  openssl asn1parse -inform DER -in "$1" >"$2.parse" 2>/dev/null || :
  line=$(awk '/:1\.3\.6\.1\.4\.1\.311\.2\.1\.4 *$/ { found = NR }
    found && NR == found + 2 { print; exit }' "$2.parse")
  [[ $line =~ ^\ *([0-9]+):d=[0-9]+\ +hl=([0-9]+)\ .*cons:\ SEQUENCE ]] || {
    : >"$2"
    return
  }
  offset=${BASH_REMATCH[1]} header=${BASH_REMATCH[2]}
  openssl asn1parse -inform DER -in "$1" -strparse "$offset" -noout \
    -out "$2.der" >/dev/null 2>&1 || :
  tail -c +$((header + 1)) "$2.der" >"$2"
}

# signs_this_program: whether the received signature signs test.exe's own
# digest: osslsigncode, signing test.exe (its signature taken off) with a
# throwaway key of this check's own and the received signature's digest
# algorithm, signs the same content. Of elliptic
# curves, which are made at once where an RSA key takes a while: the
# content is the same whatever the key.
signs_this_program() {
  local own=$scratch/own
  mkdir "$own"
  local digest
  digest=$(awk '/:1\.3\.6\.1\.4\.1\.311\.2\.1\.4 *$/ { found = 1 }
    found && /prim: OBJECT *:sha(1|256|384|512) *$/ { sub(/.*:/, ""); print; exit }' \
    "$scratch/content.parse")
  [ -n "$digest" ] || return 1
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$own/key.pem" \
    -out "$own/cert.pem" -subj /CN=verify-release -days 1 >/dev/null 2>&1 &&
    osslsigncode remove-signature -in "$received/$program" -out "$own/unsigned.exe" \
      >/dev/null 2>&1 </dev/null &&
    osslsigncode sign -certs "$own/cert.pem" -key "$own/key.pem" -h "$digest" \
      -in "$own/unsigned.exe" -out "$own/signed.exe" >/dev/null 2>&1 </dev/null &&
    osslsigncode extract-signature -in "$own/signed.exe" -out "$own/signature.der" \
      >/dev/null 2>&1 </dev/null || return 1
  signed_content "$own/signature.der" "$own/content"
  [ -s "$own/content" ] && cmp -s "$own/content" "$scratch/content"
}

# not_rebuilt WORDS: neither rebuild step could be made, as WORDS say.
not_rebuilt() {
  step "rebuilt $program" "not checked" "$*"
  step "rebuilt zip" "not checked" "$*"
}

# The rebuild, as BUILDINFO.txt says it was built: the commit checked out
# here by git alone, then built, in a sandbox and within limits, by
# rebuild.sh, which hands back what the commit made; then test.exe and the
# zip compared with the received ones. Nothing of the receiver's (their
# files, sockets, environment, git settings) reaches the commit's code.
rebuild() {
  local commit=${given[Commit]} results=$scratch/rebuilt packaging_failed=''
  may_rebuild || return 0
  check_out_commit || return 0
  local received_exe
  received_exe=$(program_unsigned)
  confine
  run_rebuild || return 0
  local same_exe='' tools remade=$results/zip remade_name=''
  [ -z "$received_exe" ] || ! cmp -s "$results/program" "$received_exe" || same_exe=yes
  [ ! -f "$results/zip-name" ] || remade_name=$(<"$results/zip-name")
  [ -f "$remade" ] || remade=''
  mkdir "$scratch/remade"
  [ -z "$remade" ] || take_entry "$remade" "$remade_name" "$buildinfo" "$scratch/remade"
  tools=$(tools_differ "$scratch/remade/$buildinfo")
  judge_program
  judge_zip
}

# may_rebuild: whether the commit may be built here, and can be: every step
# above passed, it is published, and this machine has what it takes; else
# both rebuild steps say why not.
may_rebuild() {
  local build_type
  build_type=${given[Build-Type]}
  if [ "$commit" = none ]; then
    not_rebuilt "$buildinfo names no commit to build: Commit: none"
  elif [ "${given[Tree]}" != "as committed" ]; then
    not_rebuilt "$buildinfo says that $program was built with changes to the commit: Tree: $(shown "${given[Tree]}")"
  elif [[ ! $build_type =~ ^[A-Za-z]+$ ]]; then
    not_rebuilt "$buildinfo names no build type: Build-Type: $(shown "$build_type")"
  elif [ "$signed" = unknown ]; then
    not_rebuilt "whether $program is signed is not known without osslsigncode"
  elif [ "$failed" -gt 0 ] || [ "$unchecked" -gt 0 ]; then
    not_rebuilt "no code of the commit is run here before every step above has passed"
  else
    local tool missing=()
    for tool in cmake cpack ninja git strip-nondeterminism; do
      command -v "$tool" >/dev/null || missing+=("$tool")
    done
    local publishing=''
    if [ ${#missing[@]} -gt 0 ]; then
      not_rebuilt "the rebuild takes ${missing[*]}, not installed here: scripts/install-deps installs all that it takes, then check again"
    elif ! git -C "$source_repository" rev-parse --git-dir >"$scratch/git.log" 2>&1; then
      not_rebuilt "$(shown "$source_repository") (--source) cannot be read as a git repository: git said: $(shown "$(grep -m 1 'fatal' "$scratch/git.log" || head -n 1 "$scratch/git.log")")"
    elif ! git -C "$source_repository" cat-file -e "$commit^{commit}" 2>/dev/null; then
      not_rebuilt "$buildinfo names the commit $commit, which $(shown "$source_repository") does not have: fetch it there, or give the repository that has it with --source"
    elif ! publishing=$(published "$commit"); then
      not_rebuilt "$buildinfo names the commit $commit, which $(shown "$source_repository") holds but does not publish: $publishing"
    elif ! room "$scratch" "$rebuild_kilobytes"; then
      not_rebuilt "the disk that holds $temporary (TMPDIR) has $(free_kilobytes "$scratch") kB free, and the rebuild takes about $rebuild_kilobytes kB: make room there, or set TMPDIR to a folder with room, then check again"
    else
      return 0
    fi
  fi
  return 1
}

# alone_git: git with none of the receiver's settings (their line ends,
# attributes, filters and hooks), as a clone anywhere would be.
alone_git=(env GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_ATTR_NOSYSTEM=1
  GIT_TERMINAL_PROMPT=0 HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent
  git -c core.autocrlf=false -c core.eol=lf -c core.attributesFile=/dev/null
  -c core.hooksPath=/dev/null -c init.templateDir= -c advice.detachedHead=false)

# check_out_commit: the commit alone, fetched from the source repository
# and checked out into checkout, with git's settings of no one's; the
# commit's cross compiler, as its toolchain names it, installed here. Where
# either is not so, both rebuild steps say why.
check_out_commit() {
  local checkout=$scratch/checkout
  if ! quietly "$scratch/checkout.log" "${alone_git[@]}" init --quiet -- "$checkout" ||
    ! quietly "$scratch/checkout.log" "${alone_git[@]}" -C "$checkout" fetch --quiet --no-tags \
      --depth=1 -- "$source_repository" "$commit" ||
    ! quietly "$scratch/checkout.log" "${alone_git[@]}" -C "$checkout" checkout --quiet \
      --detach "$commit"; then
    not_rebuilt "the commit $commit could not be checked out here: $(shown "$(cat "$scratch/checkout.log")")$(disk_note)"
    return 1
  fi
  # Read from git's own store: a file of the commit's may be a link.
  local compiler
  compiler=$("${alone_git[@]}" -C "$checkout" show "$commit:cmake/x86_64-w64-mingw32.cmake" \
    2>/dev/null | head -c 100000 |
    sed -n 's/^set(CMAKE_CXX_COMPILER \([A-Za-z0-9._+-]*\))$/\1/p')
  if [ -n "$compiler" ] && ! command -v "$compiler" >/dev/null; then
    not_rebuilt "the commit is built with the cross compiler $compiler, which is not installed here: scripts/install-deps installs it (Debian's g++-mingw-w64-x86-64-win32), then check again"
    return 1
  fi
}

# program_unsigned: the received test.exe's path, its signature taken off
# where it has one (nothing, where it cannot be).
program_unsigned() {
  if [ -z "$signed" ]; then
    printf '%s' "$received/$program"
  elif osslsigncode remove-signature -in "$received/$program" -out "$scratch/unsigned.exe" \
    >"$scratch/remove.log" 2>&1 </dev/null; then
    printf '%s' "$scratch/unsigned.exe"
  fi
}

# run_rebuild: rebuild.sh run, confined where this machine allows it, within
# the time limit and, for all it writes, the size limit; what it hands back
# taken into results. Where the commit's build did not end, or did not
# build, both rebuild steps say why, and so does a packaging that failed.
run_rebuild() {
  local command epoch=''
  [ "${given[Entries-Time-From]}" != SOURCE_DATE_EPOCH ] || epoch=${given[Entries-Time]}
  local arguments=("$program" "${given[Build-Type]}" "${given[Source-Address]}" "$epoch" "$PATH")
  if [ ${#sandbox[@]} -gt 0 ]; then
    command=("${sandbox[@]}" bash /verifier/rebuild.sh /rebuild /checkout /received
      "${arguments[@]}" yes)
  else
    mkdir "$scratch/rebuild"
    command=(bash "$clone/release/rebuild.sh" "$scratch/rebuild" "$scratch/checkout"
      "$received" "${arguments[@]}" no)
  fi
  local ended=0
  within_limits "$scratch/rebuilt.stream" "${command[@]}" || ended=$?
  mkdir "$results"
  take_results "$scratch/rebuilt.stream" "$results"
  local stage status=0 free=''
  [ ! -f "$results/free" ] || free=$(<"$results/free")
  if [ "$ended" -eq 124 ]; then
    not_rebuilt "the commit's build went past its time limit, $time_limit seconds (--time-limit), and was stopped, which says nothing of the zip"
    return 1
  fi
  if [ -f "$results/statuses" ]; then
    read -r stage status < <(grep -v ' 0$' "$results/statuses") || :
  fi
  if [ ! -s "$results/statuses" ]; then
    not_rebuilt "the rebuild stopped before the commit's build began, which says nothing of the zip: $(shown "$(head -n 2 "$scratch/rebuilt.err")")$(disk_note)"
  elif [[ $free =~ ^[0-9]+$ ]] && [ "$free" -lt 1024 ] && [ -n "$stage" ]; then
    not_rebuilt "the commit's build went past its size limit, $((rebuild_bytes / 1024 / 1024)) MB for all that it writes, and its $stage stopped, which says nothing of the zip"
  elif [ "$stage" = configure ] || [ "$stage" = build ]; then
    not_rebuilt "the commit $commit did not build here, which says nothing of the zip: its $stage ended with status $status: $(shown "$(first_error "$results/$stage.log")")$(disk_note)"
  else
    [ "$stage" != package ] || packaging_failed=yes
    [ -f "$results/program" ] || {
      not_rebuilt "the commit's build made no $program, which says nothing of the zip"
      return 1
    }
    return 0
  fi
  return 1
}

# first_error LOG: the first error that LOG tells, and the two lines after
# it; else its last three lines (blank ones left out).
first_error() {
  local lines
  lines=$(grep -v '^ *$' "$1" 2>/dev/null) || :
  grep -m 1 -A 2 -i 'error' <<<"$lines" || tail -n 3 <<<"$lines"
}

# within_limits OUT COMMAND...: COMMAND run with its standard output in OUT,
# which no file it writes may pass rebuild_bytes; its status, or 124 where it
# went past time_limit seconds and was stopped (with all it started, which
# bubblewrap ends with it).
within_limits() {
  local out=$1
  shift
  (ulimit -f $((rebuild_bytes / 1024)) 2>/dev/null || :
    exec setsid -w env -i "PATH=$PATH" "$@") >"$out" 2>"$scratch/rebuilt.err" </dev/null &
  running=$!
  sleep "$time_limit" &
  timer=$!
  wait -n "$running" "$timer" 2>/dev/null || :
  local status=0
  if kill -0 "$running" 2>/dev/null && ! kill -0 "$timer" 2>/dev/null; then
    kill -KILL -- "-$running" 2>/dev/null || :
    wait "$running" 2>/dev/null || :
    status=124
  else
    kill "$timer" 2>/dev/null || :
    wait "$running" || status=$?
  fi
  wait "$timer" 2>/dev/null || :
  running='' timer=''
  return "$status"
}

# take_results STREAM FOLDER: what rebuild.sh handed back, each file of it
# into FOLDER under its name, as long as its name is one it hands back and
# its size is within that file's bound; the rest is left.
take_results() {
  local name size sum=0 entry
  for entry in "${entries[@]}"; do sum=$((sum + ${largest_of[$entry]})); done
  local -A bound_of=([statuses]=200 [configure.log]=100000 [build.log]=100000
    [package.log]=100000 [free]=30 [program]=${largest_of[$program]} [zip-name]=200
    [zip]=$sum)
  while read -r name size; do
    if [ -z "${bound_of[$name]-}" ] || [[ ! $size =~ ^[0-9]{1,10}$ ]] ||
      [ "$size" -gt "${bound_of[$name]}" ] || [ -e "$2/$name" ]; then
      break
    fi
    head -c "$size" >"$2/$name"
  done <"$1"
}

# take_entry ZIP NAME ENTRY FOLDER: the file ENTRY of the release NAME.zip
# that ZIP is, into FOLDER/ENTRY, within its bound.
take_entry() {
  (ulimit -f $((${largest_of[$3]} / 1024 + 1)) &&
    exec unzip -p "$1" "${2%.zip}/$3") >"$4/$3" 2>/dev/null </dev/null || :
}

# judge_program: the step of the rebuilt test.exe.
judge_program() {
  if [ -z "$received_exe" ]; then
    step "rebuilt $program" failed "the signature could not be taken off $program: $(shown "$(cat "$scratch/remove.log")")"
  elif [ -n "$same_exe" ]; then
    step "rebuilt $program" passed "the commit $commit gives the zip's $program${signed:+, its signature taken off}"
  elif [ -n "$tools" ]; then
    step "rebuilt $program" "not checked" "the commit gives another $program here, built with other tools than those $buildinfo names, which may be why: $tools: check with those"
    differs+=("$program differs from the commit's, built again here with other tools")
  else
    step "rebuilt $program" failed "the commit $commit gives another $program than the zip's${signed:+, its signature taken off}$(how_they_differ "$results/program" "$received_exe")"
  fi
}

# judge_zip: the step of the zip made again, and what the rebuild proved.
judge_zip() {
  if [ -n "$packaging_failed" ] || [ -z "$remade" ]; then
    step "rebuilt zip" "not checked" "the commit's packaging could not make the zip again here: $(shown "$(grep -A3 'Error' "$results/package.log" 2>/dev/null | head -n 8)")$(disk_note)"
  elif [ "$remade_name" != "$zip_name" ]; then
    step "rebuilt zip" failed "the commit makes the release $(shown "$remade_name"), and this zip's folder is $name"
  elif cmp -s "$remade" "$zip"; then
    step "rebuilt zip" passed "made again from the commit${signed:+ with the received signature}, it is the received zip, byte for byte"
    proved=("$zip_name is the commit $commit, built again here byte for byte" "${proved[@]}")
    return
  else
    local differ=() entry how=''
    for entry in "${entries[@]}"; do
      [ "$entry" = "$buildinfo" ] || take_entry "$remade" "$remade_name" "$entry" "$scratch/remade"
      cmp -s "$received/$entry" "$scratch/remade/$entry" || differ+=("$entry")
    done
    if [ ${#differ[@]} -eq 0 ]; then
      differ=("the zip's own bytes (its entries are the same)")
    else
      how=$(how_they_differ "$received/${differ[0]}" "$scratch/remade/${differ[0]}")
    fi
    if [ -n "$tools" ]; then
      step "rebuilt zip" "not checked" "made again here, it differs in: ${differ[*]}, and the tools here are not those $buildinfo names, which may be why: $tools: check with those"
      differs+=("the zip made again here differs in: ${differ[*]}")
    else
      step "rebuilt zip" failed "made again from the commit, it differs from the received zip in: ${differ[*]}$how"
    fi
  fi
  [ -z "$same_exe" ] ||
    proved=("its $program is the commit $commit's, built again here byte for byte" "${proved[@]}")
}

# published COMMIT: whether the source repository publishes COMMIT: it is on
# its HEAD's history, or on what the source address serves: the branches of
# the remote it was cloned from (its branch's upstream, else origin), as
# last fetched, and the tags that remote serves now, as git ls-remote asks
# it. A tag that fetching any other remote brought in counts for nothing.
# A repository with no remote is the publisher's own: its tags count. Where
# it does not publish COMMIT, it says why, and how to fetch it.
published() {
  local git=(git -C "$source_repository") tags remote='' branch
  local fetch="fetch the publisher's branch or tag there (git fetch ADDRESS BRANCH, then git checkout FETCH_HEAD; or git fetch ADDRESS tag TAG), then check again"
  "${git[@]}" merge-base --is-ancestor "$1" HEAD 2>/dev/null && return 0
  tags=$("${git[@]}" for-each-ref --contains "$1" --format='%(objectname) %(refname)' \
    refs/tags 2>/dev/null) || tags=''
  if [ -z "$("${git[@]}" remote 2>/dev/null)" ]; then
    [ -z "$tags" ] || return 0
    echo "it is on neither its HEAD's history nor a tag's, and only a published commit's code is run here: $fetch"
    return 1
  fi
  branch=$("${git[@]}" symbolic-ref --quiet --short HEAD 2>/dev/null) &&
    remote=$("${git[@]}" config "branch.$branch.remote" 2>/dev/null) || remote=''
  [[ -n $remote && $remote != . ]] || remote=origin
  if ! "${git[@]}" config "remote.$remote.url" >/dev/null 2>&1; then
    echo "it is not on its HEAD's history, and it has no remote origin, the source address, whose branches and tags would publish it: only a published commit's code is run here: $fetch"
    return 1
  fi
  [ -z "$("${git[@]}" for-each-ref --count=1 --contains "$1" "refs/remotes/$remote/" 2>/dev/null)" ] ||
    return 0
  local none
  none="it is on neither its HEAD's history, nor a branch of $(shown "$remote") (its source address), nor a tag that $(shown "$remote") serves, and only a published commit's code is run here: $fetch"
  if [ -z "$tags" ]; then
    echo "$none"
    return 1
  fi
  local served
  if ! served=$(GIT_TERMINAL_PROMPT=0 timeout 60 "${git[@]}" ls-remote --tags --refs -- \
    "$remote" 2>"$scratch/ls-remote.log" </dev/null | tr '\t' ' '); then
    echo "it is under a tag, which $(shown "$remote") (its source address) could not be asked whether it serves: git said: $(shown "$(head -n 1 "$scratch/ls-remote.log")"): check again where it can be reached"
    return 1
  fi
  local line
  while IFS= read -r line; do
    [[ $'\n'$served$'\n' != *$'\n'"$line"$'\n'* ]] || return 0
  done <<<"$tags"
  echo "$none"
  return 1
}

# confine: sandbox, what runs rebuild.sh where the commit's code sees only
# what its build takes: the system's programs and libraries (/usr, and the
# folders of PATH that are no one's own), the commit's checkout, the
# received files and rebuild.sh, all read-only; a folder of its own of
# bounded size (a tmpfs, which goes with it); no network, no other process,
# no terminal, no socket and no file of the receiver's. Where this machine
# refuses it (a container's seccomp profile may refuse the namespaces) or
# bubblewrap is not installed, the commit's code runs as the receiver, and
# unconfined says why.
confine() {
  sandbox=()
  if ! command -v bwrap >/dev/null; then
    unconfined="bubblewrap is not installed (Debian's package bubblewrap)"
    return
  fi
  local system=(--ro-bind /usr /usr) folder
  for folder in /bin /sbin /lib /lib32 /lib64 /libx32; do
    if [ -L "$folder" ]; then
      system+=(--symlink "$(readlink "$folder")" "$folder")
    elif [ -d "$folder" ]; then
      system+=(--ro-bind "$folder" "$folder")
    fi
  done
  # The names of the compilers that Debian's alternatives give, the dynamic
  # linker's cache, the public certificates and settings of openssl, which
  # osslsigncode reads when it puts the received signature back on, and
  # dpkg's list of packages, which BUILDINFO.txt names the tools by.
  for folder in /etc/alternatives /etc/ld.so.cache /etc/ld.so.conf /etc/ld.so.conf.d \
    /etc/ssl/certs /etc/ssl/openssl.cnf /var/lib/dpkg; do
    system+=(--ro-bind-try "$folder" "$folder")
  done
  local folders
  IFS=: read -ra folders <<<"$PATH"
  for folder in "${folders[@]}"; do
    ! program_folder "$folder" || system+=(--ro-bind "$folder" "$folder")
  done
  # A bubblewrap before 0.9 cannot bound a tmpfs: there each file the build
  # writes is bounded instead (within_limits).
  local size
  for size in "--size $rebuild_bytes" ''; do
    # shellcheck disable=SC2206 # the option and its value, or nothing
    # Nowhere else to write: the root and /dev read-only, /dev/shm bounded.
    local box=(bwrap --unshare-all --die-with-parent --new-session "${system[@]}"
      --dev /dev --proc /proc $size --tmpfs /rebuild --symlink rebuild/tmp /tmp
      ${size:+--size 1048576} --tmpfs /dev/shm --remount-ro /dev
      --ro-bind "$scratch/checkout" /checkout --ro-bind "$received" /received
      --ro-bind "$clone/release/rebuild.sh" /verifier/rebuild.sh --remount-ro /
      --chdir /rebuild --)
    if env -i "PATH=$PATH" "${box[@]}" true >"$scratch/sandbox.log" 2>&1 </dev/null; then
      sandbox=("${box[@]}")
      return
    fi
  done
  unconfined="this machine refuses bubblewrap's sandbox: $(shown "$(head -n 1 "$scratch/sandbox.log")")"
}

# program_folder FOLDER: whether FOLDER, of PATH, may be shown to the commit's
# code: a folder from /, of programs, that is not /usr's (shown whole), nor
# one of the system's folders of data, nor holds or lies in the receiver's
# home or the check's scratch folder.
program_folder() {
  local folder=${1%/} home
  home=$(cd ~ 2>/dev/null && pwd -P) || home=''
  [[ $folder == /?* && -d $folder ]] || return 1
  folder=$(cd "$folder" 2>/dev/null && pwd -P) || return 1
  case $folder in
    / | /usr | /usr/* | /bin | /sbin | /lib* ) return 1 ;;
    /tmp | /var | /var/* | /run | /run/* | /etc | /etc/* | /dev | /dev/* | /proc | /proc/* | /sys | /sys/* | /home | /root) return 1 ;;
  esac
  [ -z "$home" ] || [[ $home/ != "$folder"/* && $folder/ != "$home"/* ]] || return 1
  [[ $scratch/ != "$folder"/* && $folder/ != "$scratch"/* ]]
}

# tools_differ BUILDINFO: where the tools that made the rebuild, as the
# remade BUILDINFO names them, are not those the received one names: each
# field that differs, with both versions; else nothing.
tools_differ() {
  [ -f "$1" ] || return 0
  local pattern ours theirs differ=() line
  pattern="^($(of_kind tool | paste -sd '|')): "
  theirs=$(grep -E "$pattern" "$scratch/buildinfo" || :)
  ours=$(tr -d '\r' <"$1" | grep -E "$pattern" || :)
  [ "$ours" != "$theirs" ] || return 0
  while IFS= read -r line; do
    local key=${line%%: *}
    local here
    here=$(grep -m 1 "^$key: " <<<"$ours" || :)
    [ "$line" = "$here" ] ||
      differ+=("$key: $(shown "${line#*: }") in $buildinfo, ${here#*: } here")
  done <<<"$theirs"
  local joined
  printf -v joined '%s; ' "${differ[@]}"
  printf '%s' "${joined%; }"
}

# disk_note: " (The disk ... is full ...)" when the scratch folder's disk
# has next to no room left; else nothing.
disk_note() {
  local free
  free=$(free_kilobytes "$scratch")
  if [ -n "$free" ] && [ "$free" -lt 1024 ]; then
    echo " (the disk that holds $temporary, TMPDIR, is full: $free kB free: make room there, or set TMPDIR to a folder with room)"
  fi
}

main "$@"
