# shellcheck shell=bash disable=SC2004,SC2034,SC2154,SC2317 # verify.sh declares the check's state (its maps too), and runs the steps through its table
# The OpenPGP signature's step: it reads the checksum's signature beside
# the zip and the key the receiver named (or their own keyring, copied),
# and hands on whether that key vouches for what the rebuild copies
# (vouched) and what it proved.

# The step's own state, which its helpers set and read: the GnuPG home
# the signature is checked in (home), the named keys' fingerprints (keys)
# and how gpg is to trust them (trust) (keyring_of_named_keys); of the
# signatures in the .asc, the status lines of the one that decides
# (status_lines) and what made the others (others) (take_signature).
home='' keys=() trust=() status_lines='' others=()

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
    not_checked "$what" "$named" "gpg is not installed:" "install Debian's gnupg, then check again"
    return
  fi
  home=$scratch/gnupg keys=() trust=()
  keyring_of_named_keys || return 0
  # gpg rather than gpgv, which would take a key that has expired.
  gpg --batch --homedir "$home" "${trust[@]}" --no-auto-key-retrieve \
    --status-fd 1 --verify -- "$signature" "$checksum" \
    >"$scratch/gpg" 2>"$scratch/gpg.err" </dev/null || :
  others=() status_lines=''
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
      step "$what" "not checked" "$(clock_behind "the key in $(shown "$openpgp_key") (--openpgp-key)")" "$set_the_clock"
      return 1
    elif [ ${#keys[@]} -eq 0 ]; then
      step "$what" "not checked" "gpg found no OpenPGP key in $(shown "$openpgp_key") (--openpgp-key):" "name the file in which the publisher publishes their public key"
      return 1
    fi
    trust=(--trust-model always)
  elif [ -n "$openpgp_fingerprint" ]; then
    copy_receivers_keyring "$scratch/receivers"
    gpg --batch --homedir "$scratch/receivers" --export "$openpgp_fingerprint" \
      >"$scratch/publisher.gpg" 2>/dev/null </dev/null || :
    if [ ! -s "$scratch/publisher.gpg" ]; then
      step "$what" "not checked" "your keyring holds no key $openpgp_fingerprint (--openpgp-key):" "import the publisher's published key, or name its file"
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
    not_checked "$what" "$named" "it is a good signature by the key $valid, which expired$expired, after which it vouches for nothing:" "ask the publisher for their key with its expiry extended, as they publish it again, then check again with it"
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
      not_checked "$what" "$named" "$(clock_behind "the key $by")" "$set_the_clock"
    elif ! gpg_status NO_PUBKEY; then
      not_checked "$what" "$named" "gpg could not check it (it says it was made by the key $by): $(shown "$(head -n 1 "$scratch/gpg.err")")"
    elif [ -n "$named" ]; then
      step "$what" failed "it was made by another key ($by), not by the publisher's key that you named (--openpgp-key: ${keys[*]})"
    else
      not_asked "$what" "it was made by the key $by, which your keyring does not hold:" "name the publisher's key, as the publisher publishes it, with --openpgp-key"
    fi
  elif ! gpg_status GOODSIG || [ -z "$valid" ]; then
    step "$what" failed "gpg finds no signature in $signature_name"
  elif [ -n "$named" ] && [[ " ${keys[*]} " != *" $valid "* ]] &&
    [[ " ${keys[*]} " != *" $signing_key "* ]]; then
    step "$what" failed "it was made by the key $valid, not by the publisher's key that you named (--openpgp-key: ${keys[*]})"
  elif [ -z "$named" ] && ! gpg_status TRUST_FULLY && ! gpg_status TRUST_ULTIMATE; then
    not_asked "$what" "it was made by the key $valid, which your keyring holds but which you have not certified:" "name the publisher's key with --openpgp-key, or certify it"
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
  echo "$1 was made after the time that this machine's clock gives ($(date -u '+%Y-%m-%d %H:%M:%S UTC')):"
}
