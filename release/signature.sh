# shellcheck shell=bash
# The parts of an Authenticode signature that its timestamp binds: its
# signer's signature value and the tokens of its timestamp attributes,
# found by their places in its structure, never by their order. Sourced by
# verify.sh; run by the release's own check of the timestamp it was given:
#
#   signature.sh SIGNATURE FOLDER
#
# writes, of the PKCS#7 signature SIGNATURE (DER, as osslsigncode
# extract-signature writes it), FOLDER/value, the signature value's bytes,
# and FOLDER/token.1, token.2 and so on, each timestamp token whole; with
# none of them where it has none.

# signer_parts PARSE: where, in the signature that openssl's asn1parse
# PARSE reads, its signer's signature value is, and each token of its
# timestamp attributes: "value OFFSET HEADER LENGTH", then "token OFFSET
# HEADER LENGTH" for each, by their depths, never by their order. A
# SignedData's last SET is its signerInfos, whose first SEQUENCE is the
# SignerInfo (RFC 5652, sections 5.1 and 5.3); of its own items, the
# OCTET STRING is the signature value and [1] the unsigned attributes,
# each a SEQUENCE of its type and a SET of values. Authenticode keeps an
# RFC 3161 TimeStampToken (RFC 3161, section 2.4.2) in an attribute of the
# type 1.3.6.1.4.1.311.3.3.1 (Microsoft's szOID_RFC3161_counterSign).
signer_parts() {
  # A line: "OFFSET:d=DEPTH  hl=HEADER l=LENGTH prim|cons: ...", its
  # length's digits maybe after spaces.
  awk '{ offset = $1; sub(/:.*/, "", offset); depth = $1; sub(/.*:d=/, "", depth)
      depth += 0
      for (f = 2; f <= NF; f++) {
        if ($f ~ /^hl=/) header = substr($f, 4)
        if ($f ~ /^l=/) { length_ = substr($f, 3); if (length_ == "") length_ = $(f + 1) }
      } }
    depth == 3 && / cons: SET/ { infos = NR }
    { line[NR] = $0; depths[NR] = depth; offsets[NR] = offset; headers[NR] = header
      lengths[NR] = length_ }
    END {
      for (i = infos + 1; i <= NR && depths[i] > 3; i++) {
        if (depths[i] == 4) { if (signer) break; signer = 1; continue }
        if (depths[i] == 5) {
          unsigned = line[i] ~ /cons: cont \[ 1 \]/
          if (line[i] ~ /prim: OCTET STRING/)
            print "value", offsets[i], headers[i], lengths[i]
        }
        if (unsigned && depths[i] == 6) stamp = 0
        if (unsigned && depths[i] == 7 && line[i] ~ /:1\.3\.6\.1\.4\.1\.311\.3\.3\.1 *$/) stamp = 1
        if (unsigned && stamp && depths[i] == 8)
          print "token", offsets[i], headers[i], lengths[i]
      }
    }' "$1"
}

# cut_out SIGNATURE OFFSET HEADER LENGTH whole|content: the bytes of the
# item at OFFSET of the DER file SIGNATURE, whole or its content alone.
cut_out() {
  if [ "$5" = whole ]; then
    tail -c +$(($2 + 1)) "$1" | head -c $(($3 + $4))
  else
    tail -c +$(($2 + $3 + 1)) "$1" | head -c "$4"
  fi
}

# Run, not sourced: the parts into FOLDER.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  mkdir -p "$2"
  tokens=0
  while read -r kind offset header length; do
    if [ "$kind" = value ]; then
      cut_out "$1" "$offset" "$header" "$length" content >"$2/value"
    else
      tokens=$((tokens + 1))
      cut_out "$1" "$offset" "$header" "$length" whole >"$2/token.$tokens"
    fi
  done < <(signer_parts <(openssl asn1parse -inform DER -in "$1"))
fi
