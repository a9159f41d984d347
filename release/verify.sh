#!/usr/bin/env bash
# Checks a release of the Windows build, step by step, as whoever receives
# it: the zip's shape, the checksum beside it, the OpenPGP signature of that
# checksum, test.exe's Authenticode signature, and a build of the commit
# that BUILDINFO.txt names, which must give the same test.exe and, with the
# received signature put on it, the same zip, byte for byte. It prints a
# line a step, saying passed, failed, none (no such signature) or not
# checked, and a verdict.
#
# The zip is a stranger's until it checks out: nothing of it is written
# before its list of entries has the shape of a release, only its three
# files are unpacked, each bounded in size, and what it says is shown with
# its control characters made harmless and long fields cut.
#
# Exit status: 0 when every step passed, 1 when one failed, 2 for a usage
# error or a file that is not a release zip, 3 when none failed but one
# could not be checked. Its scratch folder goes in TMPDIR (in /tmp when
# TMPDIR's path holds what a build cannot take) and is removed however it
# ends.
set -euo pipefail

usage="usage: scripts/verify-release [--source REPOSITORY] [--openpgp-key KEY] [--ca FILE] [--] ZIP"
about="Checks a release zip: its checksum, its signatures, and a rebuild of its commit.
  --source REPOSITORY  the git repository to take the commit from (this clone)
  --openpgp-key KEY    the publisher's OpenPGP key: a file that holds it, used
                       alone, or its fingerprint, looked up in your keyring;
                       then the checksum must be signed by that key
  --ca FILE            the certificate of the authority that issued the
                       publisher's; then test.exe must be signed under it
Without --openpgp-key, a signature counts only by a key that your own
keyring holds as valid (certified by you)."
refuse_usage() {
  echo "scripts/verify-release: $*" >&2
  echo "$usage" >&2
  exit 2
}

# The largest files a release holds: test.exe, and each of its two texts.
largest_program=$((16 * 1024 * 1024)) largest_text=$((64 * 1024))

clone=$(cd "$(dirname "$0")/.." && pwd)
# The release's names, as release/names.txt states them once.
declare -A names
while read -r key value; do
  [[ ! $key =~ ^[a-z_]+$ ]] || names[$key]=$value
done <"$clone/release/names.txt"
program=${names[program]} readme=${names[readme]}
buildinfo=${names[buildinfo]} buildinfo_format=${names[buildinfo_format]}
checksum_suffix=${names[checksum_suffix]}
signature_suffix=${names[signature_suffix]}
source_repository=$clone ca='' openpgp_key='' zip=''
while [ "$#" -gt 0 ]; do
  case $1 in
    --help | -h) echo "$usage"; echo "$about"; exit 0 ;;
    --source) [ "$#" -ge 2 ] || refuse_usage "--source needs a repository"
      source_repository=$2; shift 2 ;;
    --ca) [ "$#" -ge 2 ] || refuse_usage "--ca needs a file"
      ca=$2; shift 2 ;;
    --openpgp-key) [ "$#" -ge 2 ] || refuse_usage "--openpgp-key needs a key file or a fingerprint"
      openpgp_key=$2; shift 2 ;;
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
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
zip=$(absolute "$zip")
[ -z "$ca" ] || ca=$(absolute "$ca")
openpgp_fingerprint=''
if [ -n "$openpgp_key" ]; then
  if [ -f "$openpgp_key" ]; then
    openpgp_key=$(absolute "$openpgp_key")
  elif [[ $openpgp_key =~ ^(0x)?([0-9A-Fa-f]{40}|[0-9A-Fa-f]{64})$ ]]; then
    openpgp_fingerprint=${BASH_REMATCH[2]^^}
  else
    refuse_usage "--openpgp-key takes a key file or a whole fingerprint (40 hexadecimal digits), not $openpgp_key"
  fi
fi
for tool in cmake cpack ninja git sha256sum strip-nondeterminism; do
  command -v "$tool" >/dev/null ||
    refuse_usage "it takes $tool, which is not installed (scripts/install-deps installs what the build needs)"
done

# shown TEXT: TEXT as it may be printed, whoever wrote it: one line, no
# control characters (each becomes ?), at most 200 characters.
shown() {
  local text
  text=$(printf '%s' "$1" | LC_ALL=C tr -c '\040-\176' '?' | head -c 201)
  [ "${#text}" -le 200 ] || text="${text:0:200}..."
  printf '%s' "$text"
}

# The build refuses a path with what CMake or a shell would take apart: the
# scratch folder, which the rebuild is made in, goes where no such path
# reaches.
temporary=${TMPDIR:-/tmp}
if [[ $temporary =~ [^A-Za-z0-9/._+-] ]] || [ "${#temporary}" -gt 200 ]; then
  temporary=/tmp
fi
scratch=$(mktemp -d "$temporary/verify-release.XXXXXX" 2>/dev/null) ||
  refuse_usage "cannot make a scratch folder in $temporary (TMPDIR)"
running=''
# shellcheck disable=SC2317 # run by the trap
finish() {
  trap '' INT TERM HUP
  if [ -n "$running" ]; then
    kill -TERM "$running" 2>/dev/null || :
    wait "$running" 2>/dev/null || :
  fi
  chmod -R u+w "$scratch" 2>/dev/null || :
  rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# quietly LOG COMMAND...: runs COMMAND with its output in LOG, in the
# background, so that an interrupt is taken at once.
quietly() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 </dev/null &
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

failed=0 unchecked=0 proved=()
step() {
  local what=$1 outcome=$2
  shift 2
  printf '%-24s %s: %s\n' "$what" "$outcome" "$*"
  case $outcome in
    failed) failed=$((failed + 1)) ;;
    "not checked") unchecked=$((unchecked + 1)) ;;
  esac
}
steps() { [ "$1" -eq 1 ] && echo "1 step" || echo "$1 steps"; }
verdict() {
  if [ "$failed" -gt 0 ]; then
    echo "verdict: NOT VERIFIED: $(steps "$failed") failed."
    exit 1
  elif [ "$unchecked" -gt 0 ]; then
    echo "verdict: not fully verified: nothing failed, but $(steps "$unchecked") could not be checked."
    exit 3
  fi
  local proof
  printf -v proof '%s; ' "${proved[@]}"
  echo "verdict: verified: ${proof%; }."
  exit 0
}
not_a_release() {
  refuse_usage "$(shown "${zip##*/}") is not a release zip: $*"
}

# The zip's shape, from its list alone: one folder, holding test.exe,
# README.txt and BUILDINFO.txt, regular files of bounded size, and nothing
# else. (Read by a name of its own: given a path that holds letters beyond
# ASCII, in the C locale, cmake's tar reads nothing and says nothing.)
[ "$(stat -c %s "$zip")" -le $((largest_program + 2 * largest_text)) ] ||
  not_a_release "it is larger than a release"
received=$scratch/received
mkdir "$received"
cp "$zip" "$scratch/received.zip"
(cd "$scratch" && LC_ALL=C cmake -E tar tvf received.zip) >"$scratch/entries" 2>&1 ||
  not_a_release "its entries cannot be read: $(shown "$(head -n 1 "$scratch/entries")")"
name='' files=()
while IFS= read -r line; do
  [[ $line =~ ^(.)[^\ ]*\ +[0-9]+\ +[^\ ]+\ +[^\ ]+\ +([0-9]+)\ +[0-9]+\ [A-Za-z]+\ +[0-9:]+\ (.*)$ ]] ||
    not_a_release "it lists an entry that cannot be read: $(shown "$line")"
  type=${BASH_REMATCH[1]} size=${BASH_REMATCH[2]} entry=${BASH_REMATCH[3]}
  [ "$type" != l ] || entry="${entry%% -> *} (a link)"
  folder=${entry%%/*}
  [[ $folder =~ ^[A-Za-z0-9][A-Za-z0-9._+-]*$ ]] ||
    not_a_release "its entry $(shown "$entry") is not in a folder of a release's name"
  [ -z "$name" ] || [ "$folder" = "$name" ] ||
    not_a_release "it holds more than one folder: $(shown "$name"), $(shown "$folder")"
  name=$folder
  case $type:${entry#"$folder"} in
    d:/) continue ;;
    -:/"$program") largest=$largest_program ;;
    -:/"$readme" | -:/"$buildinfo") largest=$largest_text ;;
    *) not_a_release "it holds $(shown "$entry"), which a release does not (a release's folder holds $program, $readme and $buildinfo, regular files, and nothing else)" ;;
  esac
  [ "$size" -le "$largest" ] ||
    not_a_release "its $(shown "$entry") is of $size bytes, more than a release's ($largest at most)"
  [[ " ${files[*]} " != *" $entry "* ]] || not_a_release "it holds $(shown "$entry") twice"
  files+=("$entry")
done <"$scratch/entries"
[ ${#files[@]} -eq 3 ] ||
  not_a_release "it should hold one folder with $program, $readme and $buildinfo"
# Only those three, and none beyond its bound, whatever their headers say.
(ulimit -f $((largest_program / 1024 + 1)) && cd "$received" &&
  cmake -E tar xf ../received.zip -- "${files[@]}") >/dev/null 2>&1 ||
  not_a_release "its files cannot be unpacked whole"
folder=$received/$name
for file in "$program" "$readme" "$buildinfo"; do
  if [ ! -f "$folder/$file" ] || [ -L "$folder/$file" ]; then
    not_a_release "its $file cannot be unpacked"
  fi
done
zip_name=$name.zip

# field NAME: the value of BUILDINFO.txt's field NAME ("Name: value").
tr -d '\r' <"$folder/$buildinfo" >"$scratch/buildinfo"
field() {
  [[ " ${names[buildinfo_fields]} " == *" $1 "* ]] || {
    echo "verify-release: $buildinfo has no field $1 (release/names.txt)" >&2
    exit 2
  }
  sed -n "s/^$1: //p" "$scratch/buildinfo" | head -n 1
}
[ "$(field Format)" = "$buildinfo_format" ] ||
  not_a_release "its $buildinfo is not of a format this knows (Format: $(shown "$(field Format)"))"
[ "$(field Release)" = "$name" ] ||
  not_a_release "its $buildinfo names the release $(shown "$(field Release)"), and its folder is $name"

# The checksum: the zip's SHA-256, for the zip's own name, as sha256sum
# writes it. (A browser may have renamed a second download of the zip:
# the checksum is looked for under either name.)
hash=$(sha256sum <"$zip" | cut -d' ' -f1)
checksum=$zip.sha256
[ -f "$checksum" ] || checksum=$(dirname "$zip")/$zip_name.sha256
if [ ! -f "$checksum" ]; then
  step checksum "not checked" "there is no $zip_name.sha256 beside the zip"
elif [ "$(head -c 1000 "$checksum")" = "$hash  $zip_name" ]; then
  step checksum passed "$zip_name.sha256 holds the zip's SHA-256"
else
  step checksum failed "$zip_name.sha256 does not hold the zip's SHA-256 for $zip_name, which is $hash"
fi

# The OpenPGP signature of the checksum: by the key the receiver names, or
# by one that the receiver's own keyring holds as valid.
signature=$checksum${signature_suffix}
claimed_key=$(field OpenPGP-Key)
verify_openpgp() {
  if [ -n "$openpgp_key$openpgp_fingerprint" ]; then
    # The named key alone, in a keyring of this check's own.
    local keyring=$scratch/publisher.gpg
    if [ -n "$openpgp_fingerprint" ]; then
      gpg --batch --export "$openpgp_fingerprint" >"$keyring" 2>/dev/null || :
      if [ ! -s "$keyring" ]; then
        step "OpenPGP signature" "not checked" "your keyring holds no key $openpgp_fingerprint (--openpgp-key)"
        return
      fi
    elif [ "$(head -c 5 "$openpgp_key")" = "-----" ]; then
      gpg --batch --dearmor <"$openpgp_key" >"$keyring" 2>/dev/null || :
    else
      cp "$openpgp_key" "$keyring"
    fi
    # gpg rather than gpgv, which would take a key that has expired.
    mkdir -m 700 "$scratch/gnupg"
    gpg --batch --homedir "$scratch/gnupg" --no-default-keyring \
      --keyring "$keyring" --trust-model always --no-auto-key-retrieve \
      --status-fd 1 --verify "$signature" "$checksum" \
      >"$scratch/gpg" 2>"$scratch/gpg.err" || :
  else
    gpg --batch --no-auto-key-retrieve --status-fd 1 --verify "$signature" \
      "$checksum" >"$scratch/gpg" 2>"$scratch/gpg.err" || :
  fi
  local said valid
  said=$(sed -n 's/^\[GNUPG:\] \([A-Z_]*\).*/\1/p' "$scratch/gpg" | tr '\n' ' ')
  valid=$(awk '$2 == "VALIDSIG" { print $12; exit }' "$scratch/gpg")
  local signing_key
  signing_key=$(awk '$2 == "VALIDSIG" { print $3; exit }' "$scratch/gpg")
  if [[ " $said " == *" BADSIG "* ]]; then
    step "OpenPGP signature" failed "it is not a good signature of $zip_name.sha256: the file was changed after it was signed, or the signature is of other bytes"
  elif [[ " $said " =~ \ (EXPKEYSIG|REVKEYSIG|EXPSIG)\  ]]; then
    step "OpenPGP signature" failed "it was made by a key that has since expired or been revoked, or has itself expired ($(shown "${BASH_REMATCH[1]}"))"
  elif [[ " $said " == *" ERRSIG "* ]] || [ -z "$valid" ] ||
    [[ " $said " != *" GOODSIG "* ]]; then
    if [ -n "$openpgp_key$openpgp_fingerprint" ]; then
      step "OpenPGP signature" failed "it is not a signature by the publisher's key that you named (--openpgp-key)"
    else
      step "OpenPGP signature" "not checked" "it was made by a key that your keyring does not hold: name the publisher's key, as the publisher publishes it, with --openpgp-key"
    fi
  elif [ -n "$openpgp_fingerprint" ] && [ "$valid" != "$openpgp_fingerprint" ] &&
    [ "$signing_key" != "$openpgp_fingerprint" ]; then
    step "OpenPGP signature" failed "it was made by the key $valid, not by $openpgp_fingerprint (--openpgp-key)"
  elif [ -z "$openpgp_key$openpgp_fingerprint" ] &&
    [[ ! " $said " =~ \ TRUST_(FULLY|ULTIMATE)\  ]]; then
    step "OpenPGP signature" "not checked" "it was made by the key $valid, which your keyring holds but which you have not certified: name the publisher's key with --openpgp-key, or certify it"
  elif [ "$valid" != "$claimed_key" ]; then
    step "OpenPGP signature" failed "it was made by the key $valid, and $buildinfo names $(shown "$claimed_key")"
  else
    step "OpenPGP signature" passed "a good signature of $zip_name.sha256 by the key $valid"
    proved+=("its checksum is signed by the OpenPGP key $valid")
  fi
}
if [ ! -f "$signature" ]; then
  if [ -n "$openpgp_key$openpgp_fingerprint" ]; then
    step "OpenPGP signature" failed "there is no $zip_name${checksum_suffix}${signature_suffix} beside the zip, and you named the publisher's key (--openpgp-key)"
  else
    step "OpenPGP signature" none "there is no $zip_name${checksum_suffix}${signature_suffix} beside the zip"
  fi
elif [ ! -f "$checksum" ]; then
  step "OpenPGP signature" "not checked" "it signs $zip_name.sha256, which is not there"
elif ! command -v gpg >/dev/null; then
  step "OpenPGP signature" "not checked" "gpg is not installed (Debian's gnupg)"
else
  verify_openpgp
fi

# test.exe's Authenticode signature: under the authority the receiver
# names; without one its chain is not checked.
signed=''
claimed_subject=$(field Authenticode-Subject)
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  osslsigncode verify ${ca:+-CAfile "$ca"} -in "$folder/$program" \
    >"$scratch/authenticode" 2>&1 || :
  if grep -q 'No signature found' "$scratch/authenticode"; then
    if [ -n "$ca" ]; then
      step "Authenticode signature" failed "$program is not signed, and you named the publisher's authority (--ca)"
    else
      step "Authenticode signature" none "$program is not signed"
    fi
  else
    signed=yes
    subject=$(sed -n 's/^[[:space:]]*Subject: //p' "$scratch/authenticode" | head -n 1)
    current=$(sed -n 's/^Current message digest *: *//p' "$scratch/authenticode" | head -n 1)
    calculated=$(sed -n 's/^Calculated message digest *: *//p' "$scratch/authenticode" | head -n 1)
    if [ -z "$current" ] || [ "$current" != "$calculated" ]; then
      step "Authenticode signature" failed "$program is not what was signed: it was changed after its signature was made"
    elif [ "$subject" != "$claimed_subject" ]; then
      step "Authenticode signature" failed "$program is signed by $(shown "$subject"), and $buildinfo names $(shown "$claimed_subject")"
    elif [ -z "$ca" ]; then
      step "Authenticode signature" "not checked" "it matches $program and names $(shown "$subject"), but its chain could not be checked: give the certificate of the authority that issued the publisher's with --ca"
    elif grep -qx 'Succeeded' "$scratch/authenticode"; then
      authority=$(openssl x509 -in "$ca" -noout -subject -nameopt compat 2>/dev/null | sed 's/^subject=//')
      step "Authenticode signature" passed "signed by $(shown "$subject"), under the authority $(shown "$authority") (--ca)"
      proved+=("its $program is signed by $(shown "$subject") under $(shown "$authority")")
    else
      step "Authenticode signature" failed "its chain does not lead to the authority you named (--ca): it names $(shown "$subject")"
    fi
  fi
else
  signed=unknown
  step "Authenticode signature" "not checked" "osslsigncode and openssl are not installed (Debian's packages of those names)"
fi
if [ "$failed" -eq 0 ] && [ ${#proved[@]} -eq 0 ] && [ -z "$signed" ] &&
  [ ! -f "$signature" ]; then
  proved+=("the release is not signed: nothing in it says who made it")
fi

# The rebuild, as BUILDINFO.txt says it was built.
commit=$(field Commit) build_type=$(field Build-Type)
not_rebuilt() {
  step "rebuilt $program" "not checked" "$*"
  step "rebuilt zip" "not checked" "$*"
  verdict
}
[[ $commit =~ ^[0-9a-f]{40}$ ]] ||
  not_rebuilt "$buildinfo names no commit to build: Commit: $(shown "$commit")"
[ "$(field Tree)" = "as committed" ] ||
  not_rebuilt "$buildinfo says that $program was built with changes to the commit: Tree: $(shown "$(field Tree)")"
[[ $build_type =~ ^[A-Za-z]+$ ]] ||
  not_rebuilt "$buildinfo names no build type: Build-Type: $(shown "$build_type")"
epoch=''
if [ "$(field Entries-Time-From)" = SOURCE_DATE_EPOCH ]; then
  epoch=$(field Entries-Time)
  [[ $epoch =~ ^[0-9]{1,12}$ ]] ||
    not_rebuilt "$buildinfo gives no time of its entries: Entries-Time: $(shown "$epoch")"
fi
if [ "$signed" = unknown ]; then
  not_rebuilt "whether $program is signed is not known without osslsigncode"
fi
if ! git -C "$source_repository" rev-parse --git-dir >"$scratch/git.log" 2>&1; then
  not_rebuilt "$(shown "$source_repository") (--source) cannot be read as a git repository: git said: $(shown "$(grep -m 1 'fatal' "$scratch/git.log" || head -n 1 "$scratch/git.log")")"
fi
if ! git -C "$source_repository" cat-file -e "$commit^{commit}" 2>/dev/null; then
  not_rebuilt "$buildinfo names the commit $commit, which $(shown "$source_repository") does not have: fetch it there, or give the repository that has it with --source"
fi

# The commit's own preset, with the build type BUILDINFO.txt names, and
# the address of the source that README.txt gives.
source=$scratch/source build=$scratch/source/build/windows-x64
if ! quietly "$scratch/clone.log" git clone --quiet --shared --no-checkout \
  "$source_repository" "$source" ||
  ! quietly "$scratch/checkout.log" git -C "$source" -c advice.detachedHead=false \
    checkout --quiet --detach "$commit"; then
  not_rebuilt "the commit $commit could not be checked out: $(shown "$(cat "$scratch"/clone.log "$scratch"/checkout.log)")"
fi
if ! (cd "$source" && quietly "$scratch/configure.log" cmake --preset windows-x64 \
  -DCMAKE_BUILD_TYPE="$build_type" -DBUILD_TESTING=OFF \
  -DRELEASE_SOURCE_ADDRESS="$(field Source-Address)") ||
  ! quietly "$scratch/build.log" cmake --build "$build"; then
  step "rebuilt $program" failed "the commit $commit did not build: $(shown "$(tail -n 5 "$scratch"/configure.log "$scratch"/build.log 2>/dev/null)")"
  step "rebuilt zip" "not checked" "there is no rebuilt $program"
  verdict
fi
rebuilt=$build/bin/$program

# The received test.exe, its signature taken off, is the rebuilt one.
received_exe=$folder/$program
if [ -n "$signed" ]; then
  received_exe=$scratch/unsigned.exe
  osslsigncode remove-signature -in "$folder/$program" -out "$received_exe" \
    >"$scratch/remove.log" 2>&1 || :
fi
if [ ! -f "$received_exe" ]; then
  step "rebuilt $program" failed "the signature could not be taken off $program: $(shown "$(cat "$scratch/remove.log")")"
elif cmp -s "$rebuilt" "$received_exe"; then
  step "rebuilt $program" passed "the commit $commit gives the zip's $program${signed:+, its signature taken off}"
else
  step "rebuilt $program" failed "the commit $commit gives another $program than the zip's${signed:+, its signature taken off}$(how_they_differ "$rebuilt" "$received_exe")"
fi

# The zip made again around it, by the commit's own packaging, with the
# received signature: every byte of the release accounted for.
if ! quietly "$scratch/package.log" env -u SOURCE_DATE_EPOCH -u SIGN_PKCS12 \
  -u SIGN_GPG_KEY -u SIGN_TIMESTAMP_URL ${epoch:+SOURCE_DATE_EPOCH="$epoch"} \
  cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" \
  -D CPACK_RELEASE_COMPARE_WITH="$folder"; then
  step "rebuilt zip" failed "the zip could not be made again: $(shown "$(grep -A3 'Error' "$scratch/package.log" | head -n 8)")"
  verdict
fi
remade=$scratch/package/$zip_name
mkdir "$scratch/remade"
(cd "$scratch/remade" && cmake -E tar xf "../package/$zip_name") >/dev/null 2>&1 || :
if cmp -s "$remade" "$zip"; then
  step "rebuilt zip" passed "made again from the commit${signed:+ with the received signature}, it is the received zip, byte for byte"
  proved=("$zip_name is the commit $commit, built again here byte for byte" "${proved[@]}")
else
  differ=()
  for file in "$program" "$readme" "$buildinfo"; do
    cmp -s "$folder/$file" "$scratch/remade/$name/$file" || differ+=("$file")
  done
  how=''
  if [ ${#differ[@]} -eq 0 ]; then
    differ=("the zip's own bytes (its entries are the same)")
  else
    how=$(how_they_differ "$folder/${differ[0]}" "$scratch/remade/$name/${differ[0]}")
  fi
  step "rebuilt zip" failed "made again from the commit, it differs from the received zip in: ${differ[*]}$how"
fi
# Where the tools differ from those BUILDINFO.txt names, that may be why.
if [ -f "$scratch/remade/$name/$buildinfo" ]; then
  tools() { tr -d '\r' <"$1" | grep -E '^(Build-Type|CMake|Compiler|Binutils|MinGW-w64|Authenticode-Signer):' || :; }
  if ! diff <(tools "$folder/$buildinfo") <(tools "$scratch/remade/$name/$buildinfo") >"$scratch/tools.diff"; then
    echo "note: the tools here are not those $buildinfo names:"
    while IFS= read -r line; do
      case $line in
        "< "*) echo "  $buildinfo: $(shown "${line#< }")" ;;
        "> "*) echo "  here:          $(shown "${line#> }")" ;;
      esac
    done <"$scratch/tools.diff"
  fi
fi
verdict
