# shellcheck shell=bash disable=SC2004,SC2034,SC2154,SC2317 # verify.sh declares the check's state (its maps too), and runs the steps through its table
# The Authenticode signature's step: it reads test.exe's signature, the
# authority and the subject the receiver named (and a timestamp
# authority's root, if named), and hands on whether test.exe is signed
# (signed), which the rebuild takes off and puts back. The receiver's
# subject is made a name here too (canonical_name), for take_arguments.

# The step's own state, which its helpers set and read; each check of a
# signature begins it anew (check_authenticode_signature). What openssl
# read of each certificate file, by its path: its subject, issuer, SHA-256
# fingerprint, extended key usages and key usage (read_certificate), and
# the first file of the same bytes (first_with). The signer's certificate
# as the signature's certificates single it out (leaf), the subject that
# openssl reads of it (subject) and BUILDINFO.txt's (claimed_subject). The
# chain found (chain), or the error of the last one tried (chain_error,
# chain_tried), whether the search gave up (gave_up) and what it took
# (searched, verified); partial where the named certificates hold no root;
# the authority that refuses code signing (refusing). The timestamp's time
# (stamp), or why one there does not count (stamp_refused, with its
# authority, stamp_authority). The label of the step's line (what).
declare -A subject_of=() issuer_of=() fingerprint_of=() usages_of=() key_usage_of=() first_with=()
leaf='' subject='' claimed_subject='' chain=() chain_error='' chain_tried=() gave_up=''
searched=0 verified=0 partial=() refusing='' stamp='' stamp_refused='' stamp_authority=''
what=''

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
  what="Authenticode signature"
  subject_of=() issuer_of=() fingerprint_of=() usages_of=() key_usage_of=() first_with=()
  leaf='' chain=() chain_error='' chain_tried=() partial=() stamp='' refusing='' gave_up=''
  stamp_refused='' stamp_authority='' searched=0 verified=0
  signed=''
  authenticode_signature_taken || return 0
  signed=yes
  openssl pkcs7 -inform DER -in "$scratch/signature.der" -print_certs \
    -out "$scratch/bag.pem" 2>/dev/null || :
  split_certificates "$scratch/bag.pem" "$scratch/bag"
  claimed_subject=${given[Authenticode-Subject]} subject=''
  find_leaf
  if [ -z "$ca" ]; then
    judge_unnamed_authority
    return
  elif [ -z "$signer" ]; then
    step "$what" "not checked" "you named an authority (--ca), but not whom under it you trust:" "name the publisher's certificate subject with --signer, as the publisher publishes it${leaf:+ (this signature names $(shown "$(x509 "$leaf" -subject)"))}"
    return
  fi
  split_certificates "$ca" "$scratch/named"
  if ! compgen -G "$scratch/named/*.pem" >/dev/null; then
    step "$what" "not checked" "openssl finds no certificate in $(shown "$ca") (--ca):" "name the file of the publisher's authority's certificate, in PEM"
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
    not_checked "$what" "$ca" "osslsigncode and openssl are not installed:" "install Debian's packages of those names, then check again"
    return 1
  elif [ ${#lacking[@]} -eq 1 ]; then
    signed=unknown
    not_checked "$what" "$ca" "${lacking[0]} is not installed:" "install Debian's package of that name, then check again"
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
    not_asked "$what" "$program is signed, by a certificate that it does not single out:" "name the publisher's authority with --ca and --signer to check it"
    return
  fi
  subject=$(x509 "$leaf" -subject)
  if [ "$subject" != "$claimed_subject" ]; then
    step "$what" failed "$program's signature names $(shown "$subject"), and $buildinfo names $(shown "$claimed_subject")"
  else
    not_asked "$what" "$program is signed by a certificate that names $(shown "$subject"); whose it is, and that it signed these bytes, were not checked:" "name the publisher's root authority's certificate with --ca, and its subject with --signer"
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
    step "$what" "not checked" "its certificates make more chains to try than this check tries (200 steps, 16 chains), and none it tried leads to the authority you named (--ca):" "ask the publisher for a signature that carries its chain alone"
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
        step "$what" "not checked" "the certificate of $whose ended on $ended; its timestamp, by $(shown "$stamp_authority"), would keep it valid past that, but it is under an authority you did not name:" "name that timestamp authority's root certificate with --timestamp-ca, then check again"
      else
        step "$what" "not checked" "the certificate of $whose ended on $ended, and the signature has no timestamp, which would have kept it valid past that: Windows too no longer takes it." "Ask the publisher for a release signed with a timestamp"
      fi
    fi
  elif [[ $chain_error =~ ^error\ 9\ at\ ([0-9]+) ]]; then
    local begun certificate=${chain_tried[${BASH_REMATCH[1]}]}
    begun=$(utc "$(start_of "$certificate")")
    if [ -n "$stamp" ]; then
      step "$what" failed "it was signed before its certificate's start ($begun), by its timestamp's time ($(utc "$stamp"))"
    else
      step "$what" "not checked" "the certificate of $(shown "$(x509 "$certificate" -subject)") is valid from $begun, after the time that this machine's clock gives ($(date -u '+%Y-%m-%d %H:%M:%S UTC')):" "$set_the_clock"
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
  local file=$received/$program pe directory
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
  local certificate=$1
  shift
  chain=() chain_error='' chain_tried=() gave_up='' searched=0 verified=0
  path_up "$*" "$certificate" || :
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
