#!/usr/bin/env bash
# A release as a receiver checks it, with scripts/verify-release: real
# releases, changed ones, forged ones, ones signed by other keys, hostile
# zips, and receivers' machines that lack what a check takes. One case per
# call: release-verifying.sh --list | CASE (release-lib.sh says what the
# cases are handed).
# shellcheck source=release-lib.sh
source "$(dirname "$0")/release-lib.sh"

# A release, unsigned or signed, checked as a receiver checks it, in one
# command that builds its commit again. A row is its table line and,
# beside it, the function of the same name that makes its release and the
# receiver's machine; a row without one checks the fixture's signed
# release as it is (signed_release). The line: the status, a line the
# output must hold, with runs of spaces taken as one, and what the
# receiver names (the arguments of case_verified). Only a difference
# proved is "failed" (1); what the receiver's machine could not do is "not
# checked" (3); a signature counts only where its key is named. Each
# release is made from a checkout whose commit is whole: the fixture's, or
# one of the row's own where the row changes it. In the lines: COMMIT,
# FINGERPRINT (the publisher's OpenPGP key), OTHER (another key) and
# PACKAGE (the zip's stem). A row's function may set receiver (the
# receiver's environment), moved_clock (faketime's offset of their clock)
# and ZIP (the zip they check).
case_verified() {
  local -n row=verified__$1
  local commit commit_time first receiver=() signer_subject='' signer_named='' moved_clock=''
  local ZIP='' other_key='' folder=zip/unpacked/$RELEASE_NAME as_in_a_container=''
  local options=()
  if declare -F "verified__$1" >/dev/null; then "verified__$1"; else signed_release; fi
  [ -z "${gpg_key-}" ] || [ -e publisher.asc ] || [ -e -publisher.asc ] || publish_key
  local named=() signer=(--signer "${signer_named:-/CN=Test signer signer}")
  case ${row[2]} in
    none) ;;
    files) named=(--openpgp-key publisher.asc --ca cert.pem "${signer[@]}") ;;
    fingerprint) named=(--openpgp-key "$gpg_key" --ca cert.pem "${signer[@]}") ;;
    spaced) named=(--openpgp-key "$(in_groups "${gpg_key,,}")" --ca cert.pem "${signer[@]}") ;;
    key_alone) named=(--openpgp-key publisher.asc) ;;
    older_keyring) named=(--openpgp-key "$gpg_key") ;;
    root_alone) named=(--ca cert.pem "${signer[@]}") ;;
    authority_without_signer) named=(--openpgp-key publisher.asc --ca cert.pem) ;;
    no_key_in_file) named=(--openpgp-key no-key.asc --ca cert.pem "${signer[@]}") ;;
    intermediate) named=(--openpgp-key publisher.asc --ca intermediate-cert.pem "${signer[@]}") ;;
    chain) named=(--openpgp-key publisher.asc --ca chain.pem "${signer[@]}") ;;
    dashes) named=(--openpgp-key -publisher.asc --ca -cert.pem "${signer[@]}") ;;
    short_id) named=(--openpgp-key "${gpg_key: -8}") ;;
    timestamp_ca) named=(--openpgp-key publisher.asc --ca cert.pem "${signer[@]}"
      --timestamp-ca tsa-root-cert.pem) ;;
  esac
  if [ ${#receiver[@]} -gt 0 ]; then
    local -x "${receiver[@]}"
  fi
  verify "${named[@]}" "${options[@]}"
  expect "the commit's code wrote outside its folders (outside/written)" [ ! -e outside/written ]
  local said=${row[1]/COMMIT/$commit}
  said=${said//FINGERPRINT/${gpg_key-}}
  said=${said//OTHER/$other_key}
  said=${said//PACKAGE/$RELEASE_NAME}
  expect "verify-release ended with status $status, expected ${row[0]}: $output" \
    [ "$status" -eq "${row[0]}" ]
  as_if_confined
  expect "verify-release did not say: $said: $output" grep -qF -- "$said" said
  # Where the commit's code never ran, the verdict does not say it ran.
  if grep -qE '^rebuilt test\.exe +not checked: (the rebuild takes|the commit is built with the cross compiler|no code of the commit)' out; then
    expect_seeing out "the verdict says that the commit's code ran, which never did" \
      not grep -qF "the commit's code ran here unconfined" out
  fi
  # What to do is said on a line of its own, under the step's finding.
  expect "a step's remedy is not on a line of its own: $output" \
    not grep -qE '^[^ ].{23} (passed|failed|not checked|none): .*: (name|install|import|ask|fetch|make room|set the clock|check with|scripts/install-deps) ' out
  [ ! -d home ] || expect "verify-release wrote in the receiver's home: $(ls -AR home)" \
    [ -z "$(ls -A home)" ]
}

# in_groups FINGERPRINT: the fingerprint as gpg --fingerprint prints it, in
# groups of four.
in_groups() {
  local rest=$1 grouped=''
  while [ ${#rest} -gt 4 ]; do
    grouped+="${rest:0:4} " rest=${rest:4}
  done
  printf '%s' "$grouped$rest"
}

# What the rows make their releases with.
#
# unsigned_release, signed_release: the fixture's checkout, as ./source
# and ./build, and its release, unsigned, or signed with its keys.
unsigned_release() {
  shared_checkout
  shared_zip unsigned
}
signed_release() {
  shared_checkout
  shared_keys
  shared_zip signed
}
# publish_key: the publisher's OpenPGP key, as they publish it.
publish_key() {
  gpg --batch --armor --export "$gpg_key" >publisher.asc
}
# commit_change MESSAGE: what was changed in ./source, committed; commit is
# the new commit.
commit_change() {
  git -C source -c user.name=Packager -c user.email=packager@example.org \
    commit -q -a -m "$1" || fail "git commit failed"
  commit=$(git -C source rev-parse HEAD)
}
# commit_writing_outside: a commit in ./source whose configure writes
# ./outside/written, outside every folder of its own; commit is it.
commit_writing_outside() {
  mkdir -p outside
  { printf 'file(WRITE [==[%s/outside/written]==] "the commit'"'"'s code was here")\n' "$work"
    cat source/CMakeLists.txt; } >CMakeLists.txt
  mv CMakeLists.txt source/CMakeLists.txt
  git -C source -c user.name=Contributor -c user.email=contributor@example.org \
    commit -q -a -m "Writes outside" || fail "git commit failed"
  commit=$(git -C source rev-parse HEAD)
}
# edit_buildinfo SED-SCRIPT: the zip unpacked, its BUILDINFO.txt edited
# (its lines end in CR LF); repack or forge then packs it again.
edit_buildinfo() {
  unpack zip
  sed -i "$1" "$folder/BUILDINFO.txt"
}
# change_program: the zip unpacked, one byte of its test.exe changed.
change_program() {
  unpack zip
  printf '\001' | dd of="$folder/test.exe" bs=1 seek=100 conv=notrunc 2>/dev/null
}
# receivers_home: a receiver whose home is new, with no GnuPG home yet
# where gpg would make one.
receivers_home() {
  mkdir home
  receiver=("HOME=$work/home" "GNUPGHOME=$work/home/.gnupg")
}
# signed_by_another_certificate: the release signed with other.p12, a
# certificate under the publisher's authority but another than theirs.
signed_by_another_certificate() {
  make_zip build zip "${signing[@]}" "SIGN_PKCS12=$work/other.p12"
}
# without TOOL...: a receiver whose machine lacks the TOOLs.
without() {
  unsigned_release
  local without
  without_tools "$@"
  receiver=("$without")
}
# A commit that no repository has.
ones=1111111111111111111111111111111111111111

# shellcheck disable=SC2034 # the rows' lines, which case_verified reads
{
verified__unsigned=(3 "verdict: not fully verified: nothing failed, but no key you named vouches for what the rebuild takes from the received files: BUILDINFO.txt's Source-Address, Authenticode-Subject and OpenPGP-Key, README.txt's words made of them: name the publisher's OpenPGP key with --openpgp-key. All the same: PACKAGE.zip is the commit COMMIT, built again here byte for byte with this machine's own tools; the release is not signed: nothing in it says who made it." none)
verified__unsigned() { unsigned_release; }

verified__signed=(0 "verdict: verified: PACKAGE.zip is the commit COMMIT, built again here byte for byte with this machine's own tools; its checksum is signed by the OpenPGP key FINGERPRINT; its test.exe is signed by /CN=Test signer signer under /CN=Test root authority." files)
verified__signed_key_alone=(0 "verdict: verified: PACKAGE.zip is the commit COMMIT, built again here byte for byte with this machine's own tools; its checksum is signed by the OpenPGP key FINGERPRINT; its Authenticode signature was not checked: name the publisher's authority and certificate subject (--ca and --signer) to check it." key_alone)
verified__signed_authority_alone=(3 "verdict: not fully verified: nothing failed, but no key you named vouches for what the rebuild takes from the received files: BUILDINFO.txt's Source-Address, Authenticode-Subject and OpenPGP-Key, README.txt's words made of them, and the parts of the signature of test.exe that it does not sign" root_alone)
verified__fingerprint_spaced_in_lower_case=(0 "OpenPGP signature passed: a good signature of PACKAGE.zip.sha256 by the key FINGERPRINT" spaced)
verified__signed_key_by_fingerprint=(0 "its checksum is signed by the OpenPGP key FINGERPRINT" fingerprint)
verified__under_the_intermediate_authority=(0 "Authenticode signature passed: signed by /CN=Test signer signer, under the authority /CN=Test intermediate authority (--ca)" intermediate)
verified__under_both_authorities=(0 "Authenticode signature passed: signed by /CN=Test signer signer, under the authority /CN=Test root authority (--ca)" chain)
verified__chain_not_checked=(0 "Authenticode signature not checked: test.exe is signed by a certificate that names /CN=Test signer signer; whose it is, and that it signed these bytes, were not checked" key_alone)
verified__authority_without_signer=(3 "Authenticode signature not checked: you named an authority (--ca), but not whom under it you trust: name the publisher's certificate subject with --signer" authority_without_signer)
verified__authority_without_signer_in_the_verdict=(3 "All the same: its checksum is signed by the OpenPGP key FINGERPRINT; its Authenticode signature was not checked: you named the authority (--ca) but not whom under it you trust: add --signer with the publisher's certificate subject." authority_without_signer)
verified__short_key_id=(2 "--openpgp-key takes a key file or a whole fingerprint" short_id)

verified__another_keys_signature_first=(0 "OpenPGP signature passed: a good signature of PACKAGE.zip.sha256 by the key FINGERPRINT (beside it, signatures by other keys, which count for nothing: OTHER)" files)
verified__another_keys_signature_first() {
  # As anyone may put one there, before the publisher's.
  signed_release
  another_openpgp_key other
  gpg --batch --yes --armor --detach-sign --local-user "$other_key" \
    --output signatures.asc "zip/$RELEASE_NAME.zip.sha256" 2>>keys.log ||
    fail "gpg could not sign: $(cat keys.log)"
  cat "zip/$RELEASE_NAME.zip.sha256.asc" >>signatures.asc
  mv signatures.asc "zip/$RELEASE_NAME.zip.sha256.asc"
}

verified__signed_with_sha384=(0 "verdict: verified: " files)
verified__signed_with_sha384() {
  signed_release
  unpack zip
  osslsigncode remove-signature -in "$folder/test.exe" -out unsigned.exe >/dev/null
  rm "$folder/test.exe"
  osslsigncode sign -pkcs12 signer.p12 -readpass password -h sha384 \
    -in unsigned.exe -out "$folder/test.exe" >>keys.log 2>&1 ||
    fail "osslsigncode: $(cat keys.log)"
  forge zip
  sign_checksum zip "$gpg_key"
}

verified__debug_build=(0 "rebuilt test.exe passed: " files)
verified__debug_build() {
  # Its own stand-in suite, which passed the Debug test.exe.
  make_checkout source
  copy_stand_in_suite suite
  local stand_in_suite=$work/suite
  second_build source build -DCMAKE_BUILD_TYPE=Debug
  local record hash
  hash=$(sha256sum <build/bin/test.exe | cut -d' ' -f1)
  for record in "suite/$VERDICTS"/*; do
    echo "$hash" >"$record"
  done
  shared_keys
  make_zip build zip "${signing[@]}"
}

verified__key_in_an_older_keyring=(0 "OpenPGP signature passed: " older_keyring)
verified__key_in_an_older_keyring() {
  # GnuPG's keyring of before 2.1, in which a key is kept as exported.
  signed_release
  local home=${SOCKETS:-$work}/receiver
  mkdir -m 700 "$home"
  gpg --batch --export "$gpg_key" >"$home/pubring.gpg"
  receiver=("GNUPGHOME=$home")
}

verified__chain_from_the_named_file=(0 "Authenticode signature passed: signed by /CN=Test signer signer, under the authority /CN=Test root authority (--ca)" chain)
verified__chain_from_the_named_file() {
  # A signature that carries the signer's certificate alone: the
  # intermediate comes from the file the receiver named.
  signed_release
  signed_with_certificates signer-cert.pem
}

verified__another_authority_first_in_the_file=(0 "Authenticode signature passed: signed by /CN=Test signer signer, under the authority /CN=Test root authority (--ca)" files)
verified__another_authority_first_in_the_file() {
  signed_release
  authority stranger "/CN=Test stranger authority"
  cat stranger-cert.pem root-cert.pem >cert.pem
}

verified__key_file_with_text_before_it=(0 "OpenPGP signature passed: " files)
verified__key_file_with_text_before_it() {
  signed_release
  publish_key
  { printf 'The publisher'"'"'s key:\n\n'; cat publisher.asc; } >key-with-text.asc
  mv key-with-text.asc publisher.asc
}

# A publisher who published their secret key with the public one: the check
# takes the public key, which gpg imports with no agent to take the other.
verified__key_file_with_its_secret_key=(0 "verdict: verified: " files)
verified__key_file_with_its_secret_key() {
  signed_release
  publish_key
  gpg --batch --armor --export-secret-keys "$gpg_key" >>publisher.asc 2>>keys.log ||
    fail "gpg: $(cat keys.log)"
  gpgconf --kill all
}

verified__names_beginning_with_a_dash=(0 "verdict: verified: " dashes)
verified__names_beginning_with_a_dash() {
  signed_release
  publish_key
  mv -- publisher.asc -publisher.asc
  mv -- cert.pem -cert.pem
  mv -- zip -zip
  ZIP="-zip/$RELEASE_NAME.zip"
}

verified__values_cmake_and_shells_take_apart=(0 "verdict: verified: " files)
verified__values_cmake_and_shells_take_apart() {
  # shellcheck disable=SC2016 # the very characters, unexpanded
  signer_subject='/CN=Semi; Colon \"quoted\" back\\slash ${x} @x@'
  # shellcheck disable=SC2016 # the same, as openssl prints it
  signer_named='/CN=Semi; Colon "quoted" back\slash ${x} @x@'
  make_checkout source
  # shellcheck disable=SC2016 # the very characters, unexpanded
  second_build source build -DRELEASE_SOURCE_ADDRESS='https://example.invalid/a;b\c"d${x}@x@'
  # Keys of its own, for a certificate of its own subject.
  make_keys ec
  make_zip build zip "${signing[@]}"
}

verified__receivers_build_flags=(3 "rebuilt zip passed: made again from the commit" none)
verified__receivers_build_flags() {
  # A commit whose build takes flags from the environment, as earlier
  # commits' did: the check must keep the receiver's out of it.
  make_checkout source
  sed -i '/^foreach(variable IN ITEMS CFLAGS/,/^endforeach()/d' \
    source/cmake/x86_64-w64-mingw32.cmake
  commit_change "Flags from the environment"
  second_build source build
  make_zip build zip
  receiver=("CXXFLAGS=-fno-inline" "CFLAGS=-fno-inline" "LDFLAGS=-Wl,--build-id"
    "CPPFLAGS=-DX=1" "RCFLAGS=-DX=1")
}

verified__publishers_build_flags=(3 "rebuilt zip passed: made again from the commit" none)
verified__publishers_build_flags() {
  make_checkout source
  CXXFLAGS=-fno-inline LDFLAGS=-Wl,--build-id second_build source build
  make_zip build zip
}

verified__relative_temporary_folder=(3 "rebuilt zip passed: made again from the commit" none)
verified__relative_temporary_folder() {
  unsigned_release
  mkdir relative
  receiver=("TMPDIR=relative")
}

verified__source_date_epoch=(3 "rebuilt zip passed: made again from the commit" none)
verified__source_date_epoch() {
  shared_checkout
  make_zip build zip SOURCE_DATE_EPOCH=1700000000
}

verified__source_address=(3 "rebuilt zip passed: made again from the commit" none)
verified__source_address() {
  make_checkout source
  second_build source build -DRELEASE_SOURCE_ADDRESS="https://example.invalid/it's; \$ENV{HOME}"
  make_zip build zip
}

verified__renamed_by_a_browser=(3 "rebuilt zip passed: made again from the commit" none)
verified__renamed_by_a_browser() {
  unsigned_release
  mv "zip/$RELEASE_NAME.zip" "zip/$RELEASE_NAME (1).zip"
  ZIP="$work/zip/$RELEASE_NAME (1).zip"
}

verified__odd_temporary_folder=(3 "rebuilt zip passed: made again from the commit" none)
verified__odd_temporary_folder() {
  unsigned_release
  mkdir "$work/\$a \"b\"; #c"
  receiver=("TMPDIR=$work/\$a \"b\"; #c")
}

verified__signed_no_keys_named=(3 "All the same: PACKAGE.zip is the commit COMMIT, built again here byte for byte with this machine's own tools; its signatures were not checked: name the publisher's keys (--openpgp-key, --ca and --signer) to check them." none)
verified__signed_no_keys_named() {
  signed_release
  receivers_home
}

verified__signature_stripped_no_keys_named=(3 "verdict: not fully verified: nothing failed, but no key you named vouches for what the rebuild takes from the received files" none)
verified__signature_stripped_no_keys_named() {
  signed_release
  rm "zip/$RELEASE_NAME.zip.sha256.asc"
  receivers_home
}

verified__key_not_certified=(3 "OpenPGP signature not checked: it was made by the key FINGERPRINT, which your keyring holds but which you have not certified" none)
verified__key_not_certified() {
  signed_release
  receiver_keyring
}

verified__key_of_marginal_validity=(3 "OpenPGP signature not checked: it was made by the key FINGERPRINT, which your keyring holds but which you have not certified" none)
verified__key_of_marginal_validity() {
  # The publisher's key, certified by an introducer whom the receiver
  # trusts only marginally.
  signed_release
  receivers_own_key
  local -x GNUPGHOME=$receiver_home introducer
  another_openpgp_key introducer
  introducer=$other_key other_key=''
  if ! { gpg --batch --yes --quick-lsign-key "$introducer" &&
    printf '%s:4:\n' "$introducer" | gpg --batch --import-ownertrust &&
    gpg --batch --yes --local-user "$introducer" --quick-lsign-key "$gpg_key"; } \
    >>keys.log 2>&1; then
    fail "gpg: $(cat keys.log)"
  fi
  gpg --batch --check-trustdb >>keys.log 2>&1
}

verified__key_certified_by_the_receiver=(3 "OpenPGP signature passed: a good signature of PACKAGE.zip.sha256 by the key FINGERPRINT" none)
verified__key_certified_by_the_receiver() {
  signed_release
  receivers_own_key
  GNUPGHOME=$receiver_home gpg --batch --yes --quick-lsign-key "$gpg_key" >>keys.log 2>&1 ||
    fail "gpg: $(cat keys.log)"
  GNUPGHOME=$receiver_home gpg --batch --check-trustdb >>keys.log 2>&1
}

# receivers_own_key: the receiver's keyring (receiver_keyring), with a key
# of their own, with which they certify.
receivers_own_key() {
  receiver_keyring
  GNUPGHOME=$receiver_home gpg --batch --passphrase '' --quick-generate-key \
    'Receiver <receiver@example.org>' future-default sign never >>keys.log 2>&1 ||
    fail "gpg: $(cat keys.log)"
}

verified__key_not_held=(3 "OpenPGP signature not checked: it was made by the key FINGERPRINT, which your keyring does not hold: name the publisher's key" none)
verified__key_not_held() {
  signed_release
  mkdir -m 700 "$work/receiver"
  receiver=("GNUPGHOME=$work/receiver")
}

verified__program_changed=(1 "rebuilt test.exe failed: " none)
verified__program_changed() {
  unsigned_release
  change_program
  repack zip
}

verified__signed_program_changed=(1 "Authenticode signature failed: test.exe is not what was signed" files)
verified__signed_program_changed() {
  signed_release
  change_program
  repack zip
  sign_checksum zip "$gpg_key"
}

verified__program_changed_beside_other_tools=(3 "verdict: not fully verified: test.exe differs from the commit's, built again here with other tools" none)
verified__program_changed_beside_other_tools() {
  # Beside a compiler's version one letter off, as if of other tools.
  unsigned_release
  change_program
  sed -i '/^Compiler: /s/.\r$/x\r/' "$folder/BUILDINFO.txt"
  repack zip
}

verified__readme_changed=(1 "rebuilt zip failed: made again from the commit, it differs from the received zip in: README.txt" none)
verified__readme_changed() {
  unsigned_release
  unpack zip
  printf 'One line more.\r\n' >>"$folder/README.txt"
  repack zip
}

verified__zip_bytes_changed=(1 "it differs from the received zip in: the zip's own bytes (its entries are the same)" none)
verified__zip_bytes_changed() {
  # The same entries, packed again by another tool.
  unsigned_release
  unpack zip
  repack zip
}

verified__checksum_changed=(1 "checksum failed: " none)
verified__checksum_changed() {
  unsigned_release
  checksum_not_of_the_zip
}

# checksum_not_of_the_zip: a checksum beside the zip that is not its hash,
# whatever the zip's begins with.
checksum_not_of_the_zip() {
  local hash
  hash=$(cut -d' ' -f1 "zip/$RELEASE_NAME.zip.sha256")
  printf '%s  %s\n' "$(tr 0-9a-f 1-9a-f0 <<<"$hash")" "$RELEASE_NAME.zip" \
    >"zip/$RELEASE_NAME.zip.sha256"
}

verified__a_failure_beside_what_was_not_checked=(1 "verdict: NOT VERIFIED: 1 step failed, and 2 steps could not be checked. All the same: the release is not signed" none)
verified__a_failure_beside_what_was_not_checked() {
  unsigned_release
  edit_buildinfo "s/^Commit: [0-9a-f]\{40\}/Commit: $ones/"
  repack zip
  checksum_not_of_the_zip
}

verified__checksum_of_another_name=(3 "checksum not checked: PACKAGE.zip.sha256 has no line for PACKAGE.zip that sha256sum -c would read" none)
verified__checksum_of_another_name() {
  unsigned_release
  printf '%s  %s\n' "$(sha256sum <"zip/$RELEASE_NAME.zip" | cut -d' ' -f1)" \
    "other.zip" >"zip/$RELEASE_NAME.zip.sha256"
}

verified__signature_of_other_bytes=(1 "OpenPGP signature failed: it is not a good signature" files)
verified__signature_of_other_bytes() {
  signed_release
  echo "other bytes" >other
  gpg --batch --yes --armor --detach-sign --local-user "$gpg_key" \
    --output "zip/$RELEASE_NAME.zip.sha256.asc" other 2>/dev/null ||
    fail "gpg could not sign"
}

verified__signature_stripped=(1 "OpenPGP signature failed: there is no PACKAGE.zip.sha256.asc beside the zip, and you named" files)
verified__signature_stripped() {
  signed_release
  rm "zip/$RELEASE_NAME.zip.sha256.asc"
  receivers_home
}

verified__unsigned_for_the_signed=(1 "Authenticode signature failed: test.exe is not signed, and you named" files)
verified__unsigned_for_the_signed() {
  shared_checkout
  shared_keys
  shared_zip unsigned
}

verified__signed_by_another_key=(1 "OpenPGP signature failed: it was made by another key (OTHER), not by the publisher's key that you named (--openpgp-key: FINGERPRINT)" files)
verified__signed_by_another_key() {
  signed_release
  another_openpgp_key other
  sign_checksum zip "$other_key"
}

verified__signed_by_another_key_named_by_fingerprint=(1 "OpenPGP signature failed: it was made by another key (OTHER), not by the publisher's key that you named (--openpgp-key: FINGERPRINT)" fingerprint)
verified__signed_by_another_key_named_by_fingerprint() { verified__signed_by_another_key; }

# A good signature by a key that has since expired is never "failed": the
# key no longer vouches for it, and the words say what to ask for.
verified__signed_by_a_key_since_expired=(3 "OpenPGP signature not checked: it is a good signature by the key OTHER, which expired on 2020-01-02 00:00:00 UTC, after which it vouches for nothing: ask the publisher for their key with its expiry extended" none)
verified__signed_by_a_key_since_expired() {
  shared_checkout
  shared_keys
  local expiry=1d
  another_openpgp_key old --faked-system-time 20200101T000000
  make_zip build zip
  gpg --batch --yes --faked-system-time 20200101T000100 --armor \
    --detach-sign --local-user "$other_key" \
    --output "zip/$RELEASE_NAME.zip.sha256.asc" "zip/$RELEASE_NAME.zip.sha256" 2>/dev/null ||
    fail "gpg could not sign"
}

verified__signed_by_the_named_key_since_expired=(3 "OpenPGP signature not checked: it is a good signature by the key OTHER, which expired on " files)
verified__signed_by_the_named_key_since_expired() {
  # The publisher's key of a year, as published, and a receiver two years on.
  signed_release
  local expiry=1y
  another_openpgp_key yearly
  sign_checksum zip "$other_key"
  gpg --batch --armor --export "$other_key" >publisher.asc
  moved_clock=+730d
}

verified__signed_by_a_key_since_revoked=(1 "OpenPGP signature failed: it was made by the key FINGERPRINT, which has since been revoked" files)
verified__signed_by_a_key_since_revoked() {
  # Revoked after it signed, as the publisher publishes it then.
  signed_release
  sed 's/^:-----BEGIN/-----BEGIN/' "$GNUPGHOME/openpgp-revocs.d/$gpg_key.rev" >revocation
  gpg --batch --import revocation 2>>keys.log || fail "gpg: $(cat keys.log)"
  publish_key
}

verified__signed_under_another_authority=(1 "Authenticode signature failed: its chain does not lead to the authority you named (--ca): it leads to /CN=Test signer stranger" files)
verified__signed_under_another_authority() {
  shared_checkout
  shared_keys
  certificate stranger now 20991231000000Z
  make_zip build zip "SIGN_PKCS12=$work/stranger.p12" \
    "SIGN_PKCS12_PASSWORD_FILE=$work/password" "SIGN_GPG_KEY=$gpg_key"
}

verified__through_an_authority_only_the_machine_trusts=(1 "Authenticode signature failed: its chain to the authority you named does not hold" root_alone)
verified__through_an_authority_only_the_machine_trusts() {
  # A forger's certificate of the publisher's subject, issued by an
  # authority that the receiver's machine trusts, as it trusts the public
  # ones, and that the receiver did not name. In the signature, that
  # authority's name and key again, claiming the named root as its
  # issuer, signed by a key of the forger's own.
  shared_checkout
  shared_keys
  authority machine "/CN=Test machine authority"
  mkdir machine-trusts
  cp machine-cert.pem machine-trusts/
  openssl rehash machine-trusts >>keys.log 2>&1 || fail "openssl rehash: $(cat keys.log)"
  authority posing "/CN=Test root authority"
  openssl x509 -req -in machine.csr -CA posing-cert.pem -CAkey posing-key.pem \
    -CAcreateserial -days 3650 -extfile machine.ext -extensions extensions \
    -out machine-cert.pem >>keys.log 2>&1 || fail "openssl: $(cat keys.log)"
  issued_certificate other "/CN=Test signer signer" machine
  signed_by_another_certificate
  receiver=("SSL_CERT_DIR=$work/machine-trusts")
}

verified__another_customer_of_the_authority=(1 "Authenticode signature failed: it is signed by /CN=Test signer other, not by the subject you named (--signer /CN=Test signer signer): another holder of a certificate under the same authority" root_alone)
verified__another_customer_of_the_authority() {
  shared_checkout
  shared_keys
  issued_certificate other "/CN=Test signer other" intermediate
  signed_by_another_certificate
}

verified__a_customer_under_another_intermediate=(1 "Authenticode signature failed: it is signed by /CN=Test signer other, not by the subject you named (--signer /CN=Test signer signer)" chain)
verified__a_customer_under_another_intermediate() {
  shared_checkout
  shared_keys
  authority second "/CN=Test second intermediate authority" root
  issued_certificate other "/CN=Test signer other" second
  signed_by_another_certificate
}

# The signer is a name, compared whole: written as RFC 4514 writes it, it
# is the same name; a subject that holds it and more, or whose text
# imitates the way openssl writes another's bytes, is another holder's.
verified__signer_in_rfc_4514_spelling=(0 "verdict: verified: " files)
verified__signer_in_rfc_4514_spelling() {
  signed_release
  signer_named="CN=Test signer signer"
}

verified__signer_a_prefix_of_the_subject=(1 "Authenticode signature failed: it is signed by /O=Another holder/CN=Test signer signer, not by the subject you named (--signer /CN=Test signer signer): another holder of a certificate under the same authority" root_alone)
verified__signer_a_prefix_of_the_subject() {
  shared_checkout
  shared_keys
  issued_certificate other "/O=Another holder/CN=Test signer signer" intermediate
  signed_by_another_certificate
}

verified__signer_text_imitated=(1 "another holder of a certificate under the same authority" root_alone)
verified__signer_text_imitated() {
  # The publisher's CN is "Exämple publisher", which openssl writes
  # Ex\xC3\xA4mple; the other holder's is that text, in ASCII.
  shared_checkout
  shared_keys
  signer_named='/CN=Ex\xC3\xA4mple publisher'
  issued_certificate other '/CN=Ex\\xC3\\xA4mple publisher' intermediate
  signed_by_another_certificate
}

verified__signer_not_a_name=(2 "--signer takes the subject of a certificate, written /CN=.../O=... or CN=...,O=..., not Test signer signer" root_alone)
verified__signer_not_a_name() {
  signed_release
  signer_named="Test signer signer"
}

# A signature that carries more than its chain: a renewed intermediate,
# of the same name and another key, beside the one that issued the
# signer's certificate, still verifies; eight certificates of one name,
# each its own issuer, under none that the receiver named, end the chain's
# search within its bounds, saying so.
verified__renewed_intermediate_beside_the_real_one=(0 "Authenticode signature passed: signed by /CN=Test signer signer, under the authority /CN=Test root authority (--ca)" files)
verified__renewed_intermediate_beside_the_real_one() {
  signed_release
  authority renewed "/CN=Test intermediate authority" root
  signed_with_more_certificates renewed-cert.pem
}

verified__many_certificates_of_one_name=(3 "Authenticode signature not checked: its certificates make more chains to try than this check tries" files)
verified__many_certificates_of_one_name() {
  signed_release
  local i
  for i in 1 2 3 4 5 6 7 8; do
    authority "same$i" "/CN=Test intermediate authority"
    cat "same$i-cert.pem" >>same.pem
  done
  authority stranger "/CN=Test stranger authority"
  cp stranger-cert.pem cert.pem
  signed_with_more_certificates same.pem
}

# signed_again_by NAME: the release's test.exe signed again, as a forger
# signs it, with NAME.p12, which the release's own script would refuse;
# its checksum signed by the publisher's key.
signed_again_by() {
  unpack zip
  osslsigncode remove-signature -in "$folder/test.exe" -out unsigned.exe >/dev/null
  rm "$folder/test.exe"
  osslsigncode sign -pkcs12 "$1.p12" -readpass password -h sha256 \
    -in unsigned.exe -out "$folder/test.exe" >>keys.log 2>&1 ||
    fail "osslsigncode: $(cat keys.log)"
  forge zip
  sign_checksum zip "$gpg_key"
}

# signed_with_more_certificates PEM: the release's test.exe signed again
# with its keys, its signature carrying the certificates of PEM first;
# signed_with_certificates PEM: with those alone.
signed_with_more_certificates() {
  signed_with_certificates "$1" signer-cert.pem intermediate-cert.pem root-cert.pem
}
signed_with_certificates() {
  unpack zip
  osslsigncode remove-signature -in "$folder/test.exe" -out unsigned.exe >/dev/null
  rm "$folder/test.exe"
  cat "$@" >carried.pem
  osslsigncode sign -certs carried.pem -key signer-key.pem -h sha256 \
    -in unsigned.exe -out "$folder/test.exe" >>keys.log 2>&1 ||
    fail "osslsigncode: $(cat keys.log)"
  forge zip
  sign_checksum zip "$gpg_key"
}

verified__certificate_for_another_usage=(1 "Authenticode signature failed: it is signed by /CN=Test signer signer, whose certificate is not for code signing" root_alone)
verified__certificate_for_another_usage() {
  shared_checkout
  shared_keys
  issued_certificate other "/CN=Test signer signer" intermediate msCodeInd
  signed_by_another_certificate
}

verified__certificate_not_for_signatures=(1 "Authenticode signature failed: it is signed by /CN=Test signer signer, whose certificate's key usage does not allow signatures (it lacks digitalSignature" root_alone)
verified__certificate_not_for_signatures() {
  # For code signing, but with a key for enciphering keys alone.
  shared_checkout
  shared_keys
  local key_usage=keyEncipherment
  issued_certificate other "/CN=Test signer signer" intermediate
  signed_by_another_certificate
}

verified__certificate_for_any_usage=(1 "Authenticode signature failed: it is signed by /CN=Test signer signer, whose certificate is not for code signing" root_alone)
verified__certificate_for_any_usage() {
  signed_release
  issued_certificate other "/CN=Test signer signer" intermediate anyExtendedKeyUsage
  signed_again_by other
}

verified__certificate_of_no_extended_usage=(1 "Authenticode signature failed: it is signed by /CN=Test signer signer, whose certificate is not for code signing" root_alone)
verified__certificate_of_no_extended_usage() {
  signed_release
  issued_certificate other "/CN=Test signer signer" intermediate
  # The same certificate, made again without its extended key usage.
  sed -i '/^extendedKeyUsage/d' other.ext
  if ! { openssl x509 -req -in other.csr -CA intermediate-cert.pem \
    -CAkey intermediate-key.pem -CAcreateserial -days 3650 -extfile other.ext \
    -extensions extensions -out other-cert.pem &&
    openssl pkcs12 -export -inkey other-key.pem -in other-cert.pem \
      -certfile other-authorities.pem -out other.p12 -passout file:password; } \
    >>keys.log 2>&1; then
    fail "openssl: $(cat keys.log)"
  fi
  signed_again_by other
}

verified__root_limited_to_tls=(1 "Authenticode signature failed: the authority /CN=Test TLS root above /CN=Test signer signer is limited to other usages than code signing" root_alone)
verified__root_limited_to_tls() {
  # A root for TLS alone, above an intermediate of no limit.
  shared_checkout
  shared_keys
  authority root "/CN=Test TLS root" '' serverAuth
  cp root-cert.pem cert.pem
  authority intermediate "/CN=Test intermediate authority" root
  issued_certificate other "/CN=Test signer signer" intermediate
  signed_by_another_certificate
}

verified__intermediate_limited_to_tls=(1 "Authenticode signature failed: the authority /CN=Test TLS authority above /CN=Test signer signer is limited to other usages than code signing" root_alone)
verified__intermediate_limited_to_tls() {
  shared_checkout
  shared_keys
  authority tls "/CN=Test TLS authority" root serverAuth
  issued_certificate other "/CN=Test signer signer" tls
  signed_by_another_certificate
}

verified__bytes_added_inside_the_signature=(3 "no key you named vouches for what the rebuild takes from the received files: BUILDINFO.txt's Source-Address, Authenticode-Subject and OpenPGP-Key, README.txt's words made of them, and the parts of the signature of test.exe that it does not sign" root_alone)
verified__bytes_added_inside_the_signature() {
  # In an attribute that the signature does not sign, which the rebuild
  # copies with the rest of it.
  signed_release
  unpack zip
  osslsigncode add -addUnauthenticatedBlob -in "$folder/test.exe" -out added.exe \
    >>keys.log 2>&1 || fail "osslsigncode: $(cat keys.log)"
  mv added.exe "$folder/test.exe"
  forge zip
}

verified__source_address_rewritten=(3 "verdict: not fully verified: nothing failed, but no key you named vouches for what the rebuild takes from the received files: BUILDINFO.txt's Source-Address" root_alone)
verified__source_address_rewritten() {
  signed_release
  edit_buildinfo 's|^Source-Address: .*\r$|Source-Address: https://example.invalid/forger\r|'
  forge zip
}

verified__subject_rewritten_no_keys_named=(1 "Authenticode signature failed: test.exe's signature names /CN=Test signer signer, and BUILDINFO.txt names /CN=Someone else" none)
verified__subject_rewritten_no_keys_named() {
  signed_release
  edit_buildinfo "s|^Authenticode-Subject: .*\r$|Authenticode-Subject: /CN=Someone else\r|"
  forge zip
}

verified__subject_not_the_one_buildinfo_names=(1 "Authenticode signature failed: test.exe is signed by /CN=Test signer signer, and BUILDINFO.txt names /CN=Someone else" files)
verified__subject_not_the_one_buildinfo_names() {
  verified__subject_rewritten_no_keys_named
  sign_checksum zip "$gpg_key"
}

verified__openpgp_key_not_the_one_buildinfo_names=(1 "OpenPGP signature failed: it was made by the key FINGERPRINT, and BUILDINFO.txt names OTHER" files)
verified__openpgp_key_not_the_one_buildinfo_names() {
  signed_release
  another_openpgp_key other
  edit_buildinfo "s/^OpenPGP-Key: .*\r$/OpenPGP-Key: $other_key\r/"
  forge zip
  sign_checksum zip "$gpg_key"
}

verified__key_file_without_a_key=(3 "OpenPGP signature not checked: gpg found no OpenPGP key in " no_key_in_file)
verified__key_file_without_a_key() {
  signed_release
  echo "The publisher's key is published on its site." >no-key.asc
}

verified__expired_certificate_not_timestamped=(3 "the signature has no timestamp, which would have kept it valid past that" files)
verified__expired_certificate_not_timestamped() {
  signed_release
  moved_clock=+4000d
}

verified__timestamped_and_checked_past_the_certificate_end=(0 "timestamped at " files)
verified__timestamped_and_checked_past_the_certificate_end() {
  shared_checkout
  shared_keys
  timestamped_zip root
  moved_clock=+4000d
}

# The signature's own timestamp counts, and only that: another signature's
# genuine one, planted where a verifier that takes the stamped value by its
# position would take both, fails; so does a genuine one of after the
# certificate's end; one by an authority under a root the receiver did not
# name is not checked, and saying so, until they name it.
verified__timestamp_of_another_signature=(1 "Authenticode signature failed: its timestamp is not a timestamp of this signature" files)
verified__timestamp_of_another_signature() {
  signed_release
  timestamp_authority root
  unpack zip
  osslsigncode remove-signature -in "$folder/test.exe" -out unsigned.exe >/dev/null
  osslsigncode sign -pkcs12 signer.p12 -readpass password -h sha256 -n another \
    -ts "$timestamp_url" -in unsigned.exe -out another.exe >>keys.log 2>&1 ||
    fail "osslsigncode: $(cat keys.log)"
  if ! { osslsigncode extract-signature -in "$folder/test.exe" -out ours.der &&
    osslsigncode extract-signature -in another.exe -out another.der; } >>keys.log 2>&1; then
    fail "osslsigncode: $(cat keys.log)"
  fi
  "${python[@]}" "$SOURCE_DIR/tests/plant-timestamp.py" ours.der another.der planted.der ||
    fail "plant-timestamp.py failed"
  rm "$folder/test.exe"
  osslsigncode attach-signature -sigin planted.der -in unsigned.exe \
    -out "$folder/test.exe" >>keys.log 2>&1 || :
  [ -f "$folder/test.exe" ] || fail "osslsigncode: $(cat keys.log)"
  forge zip
  sign_checksum zip "$gpg_key"
  moved_clock=+4000d
}

verified__timestamped_after_the_certificate_end=(1 "Authenticode signature failed: it was signed after its certificate's end" files)
verified__timestamped_after_the_certificate_end() {
  # A certificate of 30 days, and an authority whose clock is 100 days on.
  shared_checkout
  shared_keys
  issued_certificate signer "/CN=Test signer signer" intermediate codeSigning 30
  timestamped_zip root +100d
  moved_clock=+101d
}

verified__timestamp_authority_not_named=(3 "; its timestamp, by /CN=Test timestamp authority, would keep it valid past that, but it is under an authority you did not name: name that timestamp authority's root certificate with --timestamp-ca" files)
verified__timestamp_authority_not_named() {
  timestamped_under_its_own_root
}

verified__timestamp_authority_named=(0 "Authenticode signature passed: signed by /CN=Test signer signer, under the authority /CN=Test root authority (--ca), timestamped at " timestamp_ca)
verified__timestamp_authority_named() {
  timestamped_under_its_own_root
}

# timestamped_zip ISSUER [CLOCK]: the release of ./build, signed with the
# case's keys, and timestamped by an authority of the case's own
# (timestamp_authority ISSUER CLOCK).
timestamped_zip() {
  timestamp_authority "$@"
  make_zip build zip "${signing[@]}" "SIGN_TIMESTAMP_URL=$timestamp_url" \
    no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
}

# timestamped_under_its_own_root: the fixture's release, timestamped by an
# authority under a root of its own (tsa-root-cert.pem), as a public one
# is, checked past the signing certificate's end.
timestamped_under_its_own_root() {
  shared_checkout
  shared_keys
  authority tsa-root "/CN=Test timestamp root"
  signing+=("SIGN_TIMESTAMP_CA=$work/tsa-root-cert.pem")
  timestamped_zip tsa-root
  moved_clock=+4000d
}

verified__clock_behind_the_keys=(3 "(--openpgp-key) was made after the time that this machine's clock gives" files)
verified__clock_behind_the_keys() {
  signed_release
  moved_clock=-1d
}

verified__bytes_after_the_signature=(1 "Authenticode signature failed: test.exe names a certificate table that holds no signature osslsigncode can read" files)
verified__bytes_after_the_signature() {
  signed_release
  unpack zip
  printf 'bytes after the signature' >>"$folder/test.exe"
  repack zip
  sign_checksum zip "$gpg_key"
}

verified__commit_on_a_contributors_branch=(3 "holds but does not publish: it is on neither its HEAD's history nor a tag's" none)
verified__commit_on_a_contributors_branch() {
  # Fetched from a contributor into a branch of the receiver's clone, and
  # released by its author: its configure writes outside its folders.
  # Released from the contributor's branch; the receiver's clone is back
  # on its own.
  make_checkout source
  git -C source checkout -q -b contributor
  commit_writing_outside
  second_build source build
  make_zip build zip
  rm outside/written
  git -C source checkout -q -
}

verified__tag_fetched_from_another_remote=(3 "holds but does not publish: it is on neither its HEAD's history, nor a branch of origin (its source address), nor a tag that origin serves" none)
verified__tag_fetched_from_another_remote() {
  # A receiver's clone of the source address, with a forger's remote
  # beside it, whose fetch brought in the forger's tag v1.0.1, of a commit
  # whose configure writes outside its folders.
  make_checkout source
  git clone -q --bare source origin.git
  git -C source checkout -q -b forged
  commit_writing_outside
  git -C source tag v1.0.1
  git clone -q --bare source forger.git
  rm -rf source
  git clone -q origin.git source
  git -C source remote add forger "$work/forger.git"
  git -C source fetch -q forger
  git -C source rev-parse -q --verify "v1.0.1^{commit}" >/dev/null ||
    fail "the forger's fetch brought in no tag"
  shared_zip unsigned
  edit_buildinfo "s/^Commit: [0-9a-f]\{40\}/Commit: $commit/"
  repack zip
}

verified__tag_of_the_source_address=(1 "rebuilt test.exe passed: the commit COMMIT gives the zip's test.exe" none)
verified__tag_of_the_source_address() {
  # A commit on a tag of the source address alone (its branch gone), which
  # the receiver's clone of it holds: it is built. (Its zip is another
  # commit's, whose README.txt differs.)
  make_checkout source
  git -C source checkout -q -b release
  echo "a release's change" >>source/README.md
  commit_change "A release's change"
  git -C source tag v1.0.1
  git -C source checkout -q -
  git clone -q --bare source origin.git
  git -C origin.git branch -q -D release
  rm -rf source
  git clone -q origin.git source
  shared_zip unsigned
  edit_buildinfo "s/^Commit: [0-9a-f]\{40\}/Commit: $commit/"
  repack zip
}

# No code of the commit runs after a step failed, or could not be
# checked; and where the machine refuses the sandbox, the verdict says that
# the commit's code ran unconfined.
verified__a_step_failed_first=(1 "rebuilt test.exe not checked: no code of the commit is run here before every step above has passed" none)
verified__a_step_failed_first() {
  unsigned_release
  checksum_not_of_the_zip
}

verified__a_step_not_checked_first=(3 "rebuilt test.exe not checked: no code of the commit is run here before every step above has passed" none)
verified__a_step_not_checked_first() {
  unsigned_release
  rm "zip/$RELEASE_NAME.zip.sha256"
}

verified__sandbox_refused=(3 "; the commit's code ran here unconfined, as you: this machine refuses bubblewrap's sandbox: " none)
verified__sandbox_refused() {
  prerequisite sandbox
  unsigned_release
  as_in_a_container=yes
}

verified__built_with_changes=(3 "rebuilt test.exe not checked: BUILDINFO.txt says that test.exe was built with changes to the commit" none)
verified__built_with_changes() {
  unsigned_release
  edit_buildinfo 's/^Tree: .*\r$/Tree: with changes not committed\r/'
  repack zip
}

verified__fault_of_its_own=(3 "verdict: not fully verified: this check stopped before its end" none)
verified__fault_of_its_own() {
  # A tool that fails where it never does: the check's own fault.
  unsigned_release
  mkdir stand-in
  printf '#!/bin/sh\nexit 1\n' >stand-in/sha256sum
  chmod +x stand-in/sha256sum
  receiver=("PATH=$work/stand-in:$PATH")
}

verified__forged_words_of_the_verifier=(1 "Authenticode signature failed: its chain does not lead to the authority you named (--ca): it leads to /CN=Test signer signer" root_alone)
verified__forged_words_of_the_verifier() {
  # test.exe signed again by a certificate of the forger's own making, of
  # the publisher's name, with a description in which the words an
  # earlier verifier looked for stand on lines of their own.
  signed_release
  unpack zip
  local forger_subject=/CN=Test\ signer\ signer
  openssl req -x509 "${key_options[@]}" -nodes -keyout forger-key.pem \
    -out forger-cert.pem -subj "$forger_subject" -days 30 \
    -addext extendedKeyUsage=codeSigning >>keys.log 2>&1
  osslsigncode remove-signature -in "$folder/test.exe" -out unsigned.exe >/dev/null
  rm "$folder/test.exe"
  osslsigncode sign -certs forger-cert.pem -key forger-key.pem -h sha256 \
    -n $'x\nSucceeded\n\t\tSubject: /CN=Test signer signer\nSucceeded' \
    -in unsigned.exe -out "$folder/test.exe" >>keys.log 2>&1 ||
    fail "osslsigncode: $(cat keys.log)"
  forge zip
}

verified__folder_of_another_version=(1 "rebuilt zip failed: the commit makes the release PACKAGE.zip, and this zip's folder is test-0.1-win64" none)
verified__folder_of_another_version() {
  unsigned_release
  unpack zip
  mv "$folder" zip/unpacked/test-0.1-win64
  sed -i "s/^Release: .*\r$/Release: test-0.1-win64\r/" \
    zip/unpacked/test-0.1-win64/BUILDINFO.txt
  rm "zip/$RELEASE_NAME.zip"*
  (cd zip/unpacked && "$CMAKE" -E tar cf ../test-0.1-win64.zip --format=zip \
    test-0.1-win64 && cd .. && sha256sum test-0.1-win64.zip >test-0.1-win64.zip.sha256)
  ZIP=$work/zip/test-0.1-win64.zip
}

verified__other_commit=(1 "rebuilt zip failed: made again from the commit, it differs from the received zip in: README.txt BUILDINFO.txt" none)
verified__other_commit() {
  # Released from a later commit, and said to be of the one before it.
  make_checkout source
  first=$commit
  echo "a later change" >>source/README.md
  commit_change "A later change"
  second_build source build
  make_zip build zip
  edit_buildinfo "s/^Commit: [0-9a-f]\{40\}/Commit: $first/"
  repack zip
}

verified__commit_not_there=(3 "names the commit 1111111111111111111111111111111111111111, which" none)
verified__commit_not_there() {
  unsigned_release
  edit_buildinfo "s/^Commit: [0-9a-f]\{40\}/Commit: $ones/"
  repack zip
}

verified__without_git=(3 "rebuilt test.exe not checked: the rebuild takes git, not installed here: scripts/install-deps installs" none)
verified__without_git() { without git; }

verified__without_the_build_tools=(3 "rebuilt test.exe not checked: the rebuild takes cmake cpack ninja strip-nondeterminism, not installed here (a Debian root of the tools that BUILDINFO.txt names was not used: mmdebstrap, which makes the root, is not installed (Debian's mmdebstrap)): scripts/install-deps installs all that it takes" none)
verified__without_the_build_tools() { without cmake cpack ninja strip-nondeterminism mmdebstrap; }

verified__without_the_cross_compiler=(3 "rebuilt test.exe not checked: the commit is built with the cross compiler x86_64-w64-mingw32-g++-win32, which is not installed here (a Debian root of the tools that BUILDINFO.txt names was not used: mmdebstrap" none)
verified__without_the_cross_compiler() { without x86_64-w64-mingw32-g++-win32 mmdebstrap; }

verified__without_unzip=(3 "verdict: not checked: reading the zip takes unzip, which is not installed" none)
verified__without_unzip() { without unzip; }

verified__without_osslsigncode=(3 "Authenticode signature not checked: osslsigncode is not installed: install Debian's package of that name" none)
verified__without_osslsigncode() { without osslsigncode; }

verified__signed_without_openssl=(3 "Authenticode signature not checked: openssl is not installed: install Debian's package of that name" root_alone)
verified__signed_without_openssl() {
  signed_release
  local without
  without_tools openssl
  receiver=("$without")
}

verified__other_tool_versions=(3 "rebuilt test.exe not checked: the commit gives another test.exe here, built with other tools than those BUILDINFO.txt names, which may be why: Compiler: " none)
verified__other_tool_versions() {
  unsigned_release
  another_compiler
  options=(--rebuild-in here)
}

# another_compiler: the receiver's PATH with a cross compiler of another
# version first, which makes other bytes.
another_compiler() {
  local compiler
  compiler=$(command -v x86_64-w64-mingw32-g++-win32)
  mkdir other-tools
  # shellcheck disable=SC2016 # for the stand-in's shell to expand
  printf '#!/bin/sh\n%s\n%s\n' \
    'case $1 in --version) echo "x86_64-w64-mingw32-g++-win32 (GCC) 99.0"; exit ;; esac' \
    "exec '$compiler' -Wl,--build-id \"\$@\"" >other-tools/x86_64-w64-mingw32-g++-win32
  chmod +x other-tools/x86_64-w64-mingw32-g++-win32
  receiver=("PATH=$work/other-tools:$PATH")
}

# In a Debian root of the tools that BUILDINFO.txt names, made once and
# kept in the receiver's cache folder (for the suite, that of whoever runs
# it, as a package cache is kept): the genuine release verifies byte for
# byte where this machine's compiler is missing or of another version; a
# changed test.exe fails there all the same; a version that the mirror no
# longer has is not checked, naming it; and a name that is not a Debian
# package's is refused before anything runs.
verified__root_without_the_cross_compiler=(0 "verdict: verified: PACKAGE.zip is the commit COMMIT, built again here byte for byte in a Debian 12 (bookworm) root of the tools that BUILDINFO.txt names;" files)
verified__root_without_the_cross_compiler() {
  prerequisite debian_root
  signed_release
  local without
  without_tools x86_64-w64-mingw32-g++-win32
  receiver=("$without")
}

verified__root_beside_another_compiler=(0 "rebuilt test.exe passed: the commit COMMIT gives the zip's test.exe, its signature taken off, built in a Debian 12 (bookworm) root of the tools that BUILDINFO.txt names" files)
verified__root_beside_another_compiler() {
  prerequisite debian_root
  signed_release
  another_compiler
}

verified__root_program_changed=(1 "rebuilt test.exe failed: the commit COMMIT gives another test.exe than the zip's, its signature taken off" none)
verified__root_program_changed() {
  # Its signature kept, and no key named: only the rebuild can tell.
  prerequisite debian_root
  signed_release
  change_program
  rm "zip/$RELEASE_NAME.zip.sha256.asc"
  repack zip
  options=(--rebuild-in debian-root)
}

verified__root_version_the_mirror_lacks=(3 "rebuilt test.exe not checked: the Debian archive (http://deb.debian.org/debian) no longer has cmake 3.25.1-0~gone, which BUILDINFO.txt names: name a snapshot archive that has them with --debian-mirror, such as https://snapshot.debian.org/archive/debian/" none)
verified__root_version_the_mirror_lacks() {
  prerequisite debian_root
  named_package_changed 's/(Debian package cmake [^)]*)/(Debian package cmake 3.25.1-0~gone)/'
}

verified__root_name_not_a_debian_name=(2 "its BUILDINFO.txt names as the Debian package of its CMake cmake;touch /x 3.25.1-1, which is no Debian package's name and version" none)
verified__root_name_not_a_debian_name() {
  named_package_changed 's/(Debian package cmake /(Debian package cmake;touch \/x /'
}

verified__root_version_not_a_debian_version=(2 "which is no Debian package's name and version" none)
verified__root_version_not_a_debian_version() {
  named_package_changed 's/(Debian package cmake [^)]*)/(Debian package cmake ..\/..\/x)/'
}

verified__root_mirror_unreachable=(3 "rebuilt test.exe not checked: the Debian archive (http://127.0.0.1:9/debian), from which the root of BUILDINFO.txt's tools is made, cannot be reached:" none)
verified__root_mirror_unreachable() {
  prerequisite debian_root
  unsigned_release
  options=(--rebuild-in debian-root --debian-mirror http://127.0.0.1:9/debian)
}

# A mirror's address goes into a line of apt's sources, which a space
# would split into more words than one address.
verified__root_mirror_of_more_words=(2 "--debian-mirror needs an address, or apt" none)
verified__root_mirror_of_more_words() {
  unsigned_release
  options=(--debian-mirror "http://deb.debian.org/debian bookworm main contrib")
}

# named_package_changed SED: the unsigned release, its BUILDINFO.txt's
# CMake line changed by the sed expression SED.
named_package_changed() {
  unsigned_release
  unpack zip
  cp "$folder/BUILDINFO.txt" buildinfo.before
  sed -i "/^CMake: /$1" "$folder/BUILDINFO.txt"
  not cmp -s buildinfo.before "$folder/BUILDINFO.txt" ||
    fail "the CMake line is not changed: $(grep '^CMake: ' "$folder/BUILDINFO.txt")"
  repack zip
}

verified__not_a_release=(2 "its checksum, PACKAGE.zip.sha256, does not match it: download it again" none)
verified__not_a_release() {
  unsigned_release
  echo "not a zip" >"zip/$RELEASE_NAME.zip"
}
}

# A checksum spelled in any of the ways that sha256sum -c reads: passed,
# as sha256sum -c itself says of it first. A row: the line, with HASH and
# NAME in it.
# shellcheck disable=SC2034
{
  checksum_spelled__binary_mode=('HASH *NAME')
  checksum_spelled__with_cr_lf=('HASH  NAME\r')
  checksum_spelled__in_upper_case=('UPPER  NAME')
  checksum_spelled__one_space=('HASH NAME')
  checksum_spelled__under_dot_slash=('HASH  ./NAME')
  checksum_spelled__as_bsd_writes_it=('SHA256 (NAME) = HASH')
  checksum_spelled__after_blanks_and_another_line=('HASH  other.zip\n\tHASH  NAME')
}

case_checksum_spelled() {
  local -n row=checksum_spelled__$1
  local commit commit_time hash line
  unsigned_release
  hash=$(sha256sum <"zip/$RELEASE_NAME.zip" | cut -d' ' -f1)
  line=${row[0]//UPPER/${hash^^}}
  line=${line//HASH/$hash}
  printf '%b\n' "${line//NAME/$RELEASE_NAME.zip}" >"zip/$RELEASE_NAME.zip.sha256"
  # shellcheck disable=SC2016 # for that sh to expand
  expect_seeing "zip/$RELEASE_NAME.zip.sha256" "sha256sum -c does not take it" \
    sh -c 'cd zip && exec sha256sum -c --status --ignore-missing "$1.zip.sha256"' sh "$RELEASE_NAME"
  verify
  as_if_confined
  expect "verify-release did not pass the checksum: $output" \
    grep -qF "checksum passed: $RELEASE_NAME.zip.sha256 holds the zip's SHA-256" said
  expect "verify-release ended with status $status, expected 3: $output" [ "$status" -eq 3 ]
}

# What the receiver gives wrong is a usage error (2), said, before any
# step: an option without its value, an option that goes with another
# without it, a file that is not there, an option that no one has. A row:
# the arguments, after a zip that is there, and the refusal's words.
# shellcheck disable=SC2034
{
  usage_refused__option_without_its_value=("--ca" "--ca needs a file")
  usage_refused__seconds_that_are_not_a_number=("--time-limit soon" "--time-limit needs a number of seconds")
  usage_refused__signer_without_its_authority=("--signer /CN=Test" "--signer goes with --ca, the authority that the subject is under")
  usage_refused__timestamp_root_without_the_authority=("--timestamp-ca cert.pem" "--timestamp-ca goes with --ca, the authority of the signature it stamps")
  usage_refused__authority_not_there=("--ca none.pem" "there is no file none.pem (--ca)")
  usage_refused__option_unknown=("--cert cert.pem" "unknown argument: --cert")
}

case_usage_refused() {
  local -n row=usage_refused__$1
  local arguments
  read -ra arguments <<<"${row[0]}"
  touch zip.zip cert.pem
  status=0
  "$SOURCE_DIR/scripts/verify-release" zip.zip "${arguments[@]}" >out 2>&1 </dev/null || status=$?
  expect_status "$status" 2
  expect_seeing out "verify-release did not say: ${row[1]}" \
    grep -qxF "scripts/verify-release: ${row[1]}" out
  expect_seeing out "verify-release did not give its usage" grep -q '^usage: ' out
}

# A file that is not a zip at all, in the zip's place: a web page saved
# there, an empty file, random bytes: refused (2), named for what it starts
# with, not for entries it cannot have.
# shellcheck disable=SC2034
{
  not_a_zip__a_web_page=('<!DOCTYPE html><html><head>' "it is not a zip: it starts with <!DOCTYPE html><html><he")
  not_a_zip__empty=('' "it is not a zip: it is empty")
  not_a_zip__random_bytes=('\001\377\020 zzz' "it is not a zip: it starts with ??? zzz")
}

case_not_a_zip() {
  local -n row=not_a_zip__$1
  mkdir zip source
  printf '%b' "${row[0]}" >"zip/$RELEASE_NAME.zip"
  verify
  expect "verify-release ended with status $status, expected 2: $output" [ "$status" -eq 2 ]
  expect "verify-release did not say: ${row[1]}: $output" grep -qF -- "${row[1]}" out
}

# A BUILDINFO.txt of 128 MB of zeros, then its Format line, in a zip of a
# fraction of that: the check reads at most a release's BUILDINFO.txt of
# it, whatever the zip says, and refuses it (2), no process of the check
# holding more than 50 MB meanwhile.
case_buildinfo_bomb_read_within_bounds() {
  mkdir zip source
  cp "$PROGRAM" test.exe
  printf 'A README.\r\n' >README.txt
  "${python[@]}" - "zip/$RELEASE_NAME.zip" "$RELEASE_NAME" "$format" <<'PYTHON' ||
import sys, zipfile
out, name, format = sys.argv[1:]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as packed:
    entry = zipfile.ZipInfo(f"{name}/BUILDINFO.txt", (1980, 1, 1, 12, 1, 0))
    entry.create_system, entry.external_attr = 3, 0o100644 << 16
    entry.compress_type = zipfile.ZIP_DEFLATED
    with packed.open(entry, "w", force_zip64=True) as info:
        for _ in range(128):
            info.write(bytes(1 << 20))
        info.write(f"\r\nFormat: {format}\r\n".encode())
    packed.write("README.txt", f"{name}/README.txt")
    packed.write("test.exe", f"{name}/test.exe")
PYTHON
    fail "the zip could not be made"
  local largest
  # shellcheck disable=SC2016 # that Python's
  largest=$("${python[@]}" -c '
import resource, subprocess, sys
ended = subprocess.run(sys.argv[1:], stdout=open("out", "wb"), stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL)
print(ended.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' \
    "$SOURCE_DIR/scripts/verify-release" --source "$work/source" "$work/zip/$RELEASE_NAME.zip")
  expect_seeing out "verify-release ended with status ${largest% *}, expected 2" \
    [ "${largest% *}" = 2 ]
  expect_seeing out "verify-release did not refuse the BUILDINFO.txt for its size" \
    grep -qF "its $RELEASE_NAME/BUILDINFO.txt is of 134217" out
  expect "a process of verify-release held ${largest#* } kB" [ "${largest#* }" -lt 51200 ]
}

# A release that an earlier commit published, Format 1, kept as it was
# (tests/fixtures/format-1 says how it was made), verifies with today's
# check against its publisher's keys, by its own commit's packaging: also
# for a receiver whose git turns LF into CR LF (core.autocrlf=true), as
# the commit's own tree does not say its line ends, and in a Debian root of
# the tools its BUILDINFO.txt names. A row: the receiver's git setting, or
# -, and where the rebuild runs.
# shellcheck disable=SC2034
{
  kept_release_of_an_earlier_commit__as_received=(- "with this machine's own tools")
  kept_release_of_an_earlier_commit__by_a_receiver_with_autocrlf=(core.autocrlf=true
    "with this machine's own tools")
  kept_release_of_an_earlier_commit__in_a_debian_root=(- "in a Debian 12 (bookworm) root of the tools that BUILDINFO.txt names")
}

case_kept_release_of_an_earlier_commit() {
  local -n row=kept_release_of_an_earlier_commit__$1
  if [ "${row[0]}" != - ]; then
    git config --file gitconfig "${row[0]%%=*}" "${row[0]#*=}"
    local -x GIT_CONFIG_GLOBAL=$work/gitconfig
  fi
  local where=()
  if [ "${row[1]}" != "with this machine's own tools" ]; then
    prerequisite debian_root
    where=(--rebuild-in debian-root)
  fi
  local kept=$SOURCE_DIR/tests/fixtures/format-1
  local commit=d757f6ff7cae19cd110ab67fa20e6d0e6bc6f8a6
  local key=1F779FAA14854A1EF364AAACA4267AE938C9AB35
  prerequisite commit "$commit"
  mkdir zip
  cp "$kept"/test-1.0.0-win64.zip* zip/
  ZIP=$work/zip/test-1.0.0-win64.zip verify --source "$SOURCE_DIR" \
    --openpgp-key "$kept/publisher.asc" --ca "$kept/authority.pem" \
    --signer "/CN=Test signer signer" "${where[@]}"
  expect "verify-release ended with status $status, expected 0: $output" \
    [ "$status" -eq 0 ]
  as_if_confined
  expect "verify-release did not verify the kept release: $output" grep -qxF \
    "verdict: verified: test-1.0.0-win64.zip is the commit $commit, built again here byte for byte ${row[1]}; its checksum is signed by the OpenPGP key $key; its test.exe is signed by /CN=Test signer signer under /CN=Test root authority." said
}

# The root, once made, is reused as it is: a second check of the same
# release makes nothing. One changed in place since it was made is not
# used: it is made again (here by a stand-in mmdebstrap that only says it
# was asked, in a cache folder of the case's own), and the check says why
# it was not used.
case_debian_root_kept() {
  prerequisite debian_root
  signed_release
  publish_key
  local named=(--openpgp-key publisher.asc --ca cert.pem --signer "/CN=Test signer signer"
    --rebuild-in debian-root)
  verify "${named[@]}"
  expect_status "$status" 0
  verify "${named[@]}"
  expect_status "$status" 0
  expect_seeing out "the second check made the root again" \
    not grep -qF "Making a Debian root" out
  expect_seeing out "the second check did not build in the root" \
    grep -qF "built again here byte for byte in a Debian 12 (bookworm) root" out

  # Linked, not copied: a file is changed by a new one in its place, and
  # the receiver's root keeps its own.
  local cache=${XDG_CACHE_HOME:-$HOME/.cache}/verify-release/roots root
  mkdir -p own/verify-release/roots stand-in
  for root in "$cache"/*/; do
    root=${root%/}
    # (Not one that a check is making now.)
    [[ ${root##*/} =~ ^[0-9a-f]{64}$ ]] || continue
    cp -al "$root" "own/verify-release/roots/${root##*/}"
    rm "own/verify-release/roots/${root##*/}/usr/bin/cmake"
    printf '#!/bin/sh\nexit 0\n' >"own/verify-release/roots/${root##*/}/usr/bin/cmake"
  done
  printf '#!/bin/sh\necho asked >>"%s"\nexit 1\n' "$work/asked" >stand-in/mmdebstrap
  chmod +x stand-in/mmdebstrap
  local roots
  roots=(own/verify-release/roots/*/usr/bin/cmake)
  XDG_CACHE_HOME=$work/own PATH=$work/stand-in:$PATH verify "${named[@]}"
  expect_seeing out "a root changed in place was used" [ -s asked ]
  # (Of the roots linked, the others are of other tools.)
  expect "the changed root was left in the cache" \
    [ "$(compgen -G "own/verify-release/roots/*/usr/bin/cmake" | wc -l)" -eq $((${#roots[@]} - 1)) ]
  expect_seeing out "the check did not say why the root was not used" \
    grep -qF "not in a Debian root of those that BUILDINFO.txt names" out
}

# A receiver on Debian 13, whose CMake, cross compiler and the rest are
# all of other versions than the release's, and whose machine has made no
# root yet: the genuine signed release, with the keys named, is verified
# (0), built again in a Debian 12 root of the tools it names, which the
# receiver's own mmdebstrap makes. The receiver's machine is a Debian 13
# root with what the check takes, made once a build tree
# (tests/debian-13), in which the check runs in a mount namespace of its
# own; the roots that it makes go to the suite's cache, where the other
# cases' are.
case_receiver_on_debian_13() {
  prerequisite debian_root
  signed_release
  publish_key
  local machine=$BUILD_DIR/tests/debian-13
  receivers_machine "$machine"
  mkdir check
  cp zip/* publisher.asc cert.pem check/
  local cache=${XDG_CACHE_HOME:-$HOME/.cache}
  mkdir -p "$cache"
  local in_it=(bwrap --ro-bind "$machine/root" / --dev-bind /dev /dev --bind /proc /proc
    --ro-bind /etc/resolv.conf /etc/resolv.conf --tmpfs /tmp
    --ro-bind "$SOURCE_DIR" /verifier --ro-bind "$RELEASE_FIXTURE/source" /source
    --bind "$work/check" /check --bind "$cache" /cache --chdir /check --clearenv
    --setenv PATH /usr/bin:/bin --setenv HOME /check --setenv XDG_CACHE_HOME /cache
    --setenv LANG C.UTF-8 --)
  "${in_it[@]}" cmake --version >machine.out 2>&1 || :
  expect_seeing machine.out "the receiver's machine is not Debian 13's: its CMake is not 3.31" \
    grep -q '^cmake version 3\.31\.' machine.out
  status=0
  "${in_it[@]}" /verifier/scripts/verify-release --source /source \
    --openpgp-key publisher.asc --ca cert.pem --signer "/CN=Test signer signer" \
    "$RELEASE_NAME.zip" >out 2>&1 </dev/null || status=$?
  expect_seeing out "verify-release ended with status $status, expected 0" [ "$status" -eq 0 ]
  expect_seeing out "the receiver on Debian 13 did not verify it in a Debian 12 root" \
    grep -qF "verdict: verified: $RELEASE_NAME.zip is the commit $commit, built again here byte for byte in a Debian 12 (bookworm) root of the tools that BUILDINFO.txt names;" out
}

# receivers_machine FOLDER: FOLDER/root, a Debian 13 root with what the
# check takes (and CMake and a MinGW-w64 compiler of its own), made once,
# the first case to need it making it while any other waits; a machine
# where nested namespaces cannot run the check's sandbox is not one to
# run the case on.
receivers_machine() {
  local machine=$1
  mkdir -p "$machine"
  exec {machine_lock}>"$machine.lock"
  flock "$machine_lock"
  if [ ! -f "$machine/made" ]; then
    remove_tree "$machine/root"
    mkdir -p "$machine/root"
    mmdebstrap --variant=apt --format=tar --skip=output/dev \
      --include=git,unzip,gnupg,openssl,osslsigncode,bubblewrap,mmdebstrap,cmake,ninja-build,g++-mingw-w64-x86-64-win32,strip-nondeterminism,ca-certificates,debian-archive-keyring \
      trixie - "deb http://deb.debian.org/debian trixie main" </dev/null 2>"$machine.log" |
      tar -x -C "$machine/root" --exclude='./dev/*' 2>>"$machine.log" ||
      fail "the receiver's Debian 13 could not be made: $(tail -n 5 "$machine.log")"
    # Where what the case shows it is put, the root being read-only.
    mkdir -p "$machine/root/dev" "$machine/root/proc" "$machine/root/tmp" \
      "$machine/root/verifier" "$machine/root/source" "$machine/root/check" \
      "$machine/root/cache"
    : >"$machine/made"
  fi
  exec {machine_lock}>&-
  bwrap --ro-bind "$machine/root" / --dev-bind /dev /dev --bind /proc /proc -- \
    bwrap --unshare-all --ro-bind / / --proc /proc true 2>nested.log ||
    { echo "SKIP: $case: this machine refuses the check's sandbox within another: $(head -n 1 nested.log)"; exit 0; }
}

# A Ctrl+C while the commit is built again, even to a verifier started
# with SIGINT ignored (which then goes on, the rebuild in a session of its
# own), never makes a verdict of "failed"; a signal to the verifier alone
# is taken at once; its scratch folder goes, and so does every process of
# the commit's. A row: the signal, to whom, and how long the commit's code
# sleeps before its build.
# shellcheck disable=SC2034
{
  interrupted__ctrl_c_with_sigint_ignored=(INT group 2.4321)
  interrupted__terminated_alone=(TERM alone 4321)
}

case_interrupted() {
  local -n row=interrupted__$1
  local commit commit_time
  prerequisite sandbox
  # The sleep's own, whatever other runs sleep on this machine meanwhile.
  local seconds=${row[2]}$$
  shared_checkout
  shared_zip unsigned
  mkdir scratch
  local -x TMPDIR=$work/scratch
  # The rebuild's first step is its CMake's: a stand-in first on PATH,
  # which the sandbox shows the commit where it is built with this
  # machine's tools, sleeps first, as a commit's code may; the check's
  # scratch folder shows when the rebuild has begun.
  mkdir stand-in
  local cmake
  cmake=$(command -v cmake)
  printf '#!/bin/sh\nsleep %s\nexec "%s" "$@"\n' "$seconds" "$cmake" >stand-in/cmake
  chmod +x stand-in/cmake
  PATH=$work/stand-in:$PATH setsid bash -c 'trap "" INT; exec "$@"' sh \
    "$SOURCE_DIR/scripts/verify-release" --rebuild-in here \
    --source "$work/source" "$work/zip/$RELEASE_NAME.zip" >out 2>&1 </dev/null &
  local verifier=$!
  wait_for "$verifier" "the commit's code did not begin: $(cat out)" sleeping "$seconds"
  local started=$SECONDS
  if [ "${row[1]}" = group ]; then
    kill "-${row[0]}" -- "-$verifier"
  else
    kill "-${row[0]}" "$verifier"
  fi
  local status=0
  wait "$verifier" || status=$?
  expect_seeing out "verify-release said a step failed" \
    not grep -qE 'failed:|NOT VERIFIED' out
  expect_seeing out "verify-release ended with status 1" [ "$status" -ne 1 ]
  if [ "${row[1]}" = alone ]; then
    expect "verify-release took $((SECONDS - started)) s to stop" \
      [ $((SECONDS - started)) -le 5 ]
    expect_status "$status" 143
  fi
  expect "verify-release left its scratch folder: $(ls -A scratch)" \
    [ -z "$(ls -A scratch)" ]
  wait_until 10 "the commit's code was left running" not sleeping "$seconds"
}

# A Ctrl+C while unzip tests the zip's data, to a check started with
# SIGINT ignored: unzip takes it all the same, as it sets its own handler,
# and ends with its status for an interrupt (80). The check says it was
# interrupted (130), never that the zip is damaged. The stand-in unzip, a
# Python one that takes SIGINT as unzip does, waits for it there.
case_interrupted_while_unzip_tests_the_zip() {
  local commit commit_time
  shared_checkout
  shared_zip unsigned
  mkdir scratch stand-in
  local unzip
  unzip=$(command -v unzip)
  printf '%s\n' "#!${python[0]}" 'import os, signal, sys, time' \
    'if sys.argv[1:2] == ["-tqq"]:' \
    '    signal.signal(signal.SIGINT, lambda *_: os._exit(80))' \
    "    open('$work/testing', 'w').close()" \
    '    while True: time.sleep(0.1)' \
    "os.execv('$unzip', ['unzip'] + sys.argv[1:])" >stand-in/unzip
  chmod +x stand-in/unzip
  PATH=$work/stand-in:$PATH TMPDIR=$work/scratch setsid bash -c 'trap "" INT; exec "$@"' sh \
    "$SOURCE_DIR/scripts/verify-release" --rebuild-in here \
    --source "$work/source" "$work/zip/$RELEASE_NAME.zip" >out 2>&1 </dev/null &
  local verifier=$!
  wait_for "$verifier" "unzip did not test the zip: $(cat out)" [ -e testing ]
  kill -INT -- "-$verifier"
  local status=0
  wait "$verifier" || status=$?
  expect_status "$status" 130
  expect_seeing out "verify-release took the interrupt for a fault of the zip" \
    not grep -q 'not a release zip' out
  expect "verify-release left its scratch folder: $(ls -A scratch)" [ -z "$(ls -A scratch)" ]
}

# A reader that stops early, as head does: the check ends on its broken
# pipe (141, as a shell gives a process that SIGPIPE ended), saying so on
# its standard error, and its scratch folder goes with it.
case_read_by_a_reader_that_stops_early() {
  local commit commit_time
  shared_checkout
  shared_zip unsigned
  mkdir scratch
  local statuses=''
  {
    # SIGPIPE as in a user's shell, whatever this one's parent ignores.
    TMPDIR=$work/scratch env --default-signal=PIPE "$SOURCE_DIR/scripts/verify-release" \
      --source "$work/source" "$work/zip/$RELEASE_NAME.zip" 2>err </dev/null | head -n 1 >first
    statuses=${PIPESTATUS[*]}
  } || :
  expect "the pipe's statuses were $statuses, expected 141 0" [ "$statuses" = "141 0" ]
  expect_seeing first "the first line was not the checksum's" grep -q '^checksum  ' first
  expect_seeing err "verify-release did not say why it stopped" \
    grep -qxF "verify-release: interrupted: nothing more was checked." err
  expect "verify-release left its scratch folder: $(ls -A scratch)" \
    [ -z "$(ls -A scratch)" ]
}

# A hostile commit, on a tag of the receiver's clone, as anyone may put
# one there, and a release that names it: its configure runs hostile.sh,
# which the row writes, then fails with what that printed. In the rebuild's
# sandbox it reaches nothing of the receiver's: not their home, nor the
# secret keys of their GnuPG home, nor a socket outside (a listener of the
# case's own), nor their running gpg-agent, nor the check's scratch folder;
# each was in its reach, unconfined, before the check. It ends within the
# time limit, and within the size limit of all it writes, each told for
# what it is, with nothing of it left running. A row: the status, a line
# the output must hold, and the verifier's options.
# shellcheck disable=SC2034
{
  hostile_commit__reaches_for_the_receivers_own=(3 "rebuilt test.exe not checked: the commit COMMIT did not build here, which says nothing of the zip: its configure ended with status 1: CMake Error at CMakeLists.txt:3 (message):? reached: nothing?")
  hostile_commit__sleeps=(3 "rebuilt test.exe not checked: the commit's build went past its time limit, 3 seconds (--time-limit), and was stopped, which says nothing of the zip" --time-limit 3)
  hostile_commit__fills_its_folder=(3 "rebuilt test.exe not checked: the commit's build went past its size limit, 512 MB for all that it writes, and its configure stopped, which says nothing of the zip")
}

case_hostile_commit() {
  local -n row=hostile_commit__$1
  prerequisite sandbox
  local commit commit_time
  mkdir -p home/.ssh outside scratch
  echo "the receiver's own" >home/.ssh/id_receiver
  local agent_home=${SOCKETS:-$work}/agent listener=${SOCKETS:-$work}/listener
  case $1 in
    reaches_for_the_receivers_own)
      # A receiver's GnuPG home with a secret key, and its agent running.
      mkdir -m 700 "$agent_home"
      GNUPGHOME=$agent_home gpg --batch --passphrase '' --quick-generate-key \
        'Receiver <receiver@example.org>' future-default sign never >>keys.log 2>&1 ||
        fail "gpg: $(cat keys.log)"
      local agent
      agent=$(gpgconf --homedir "$agent_home" --list-dirs agent-socket)
      exec {listening}< <(exec "${python[@]}" -c '
import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen()
print("listening", flush=True)
while True:
    peer, _ = server.accept()
    with open(sys.argv[2], "ab") as log:
        log.write(peer.recv(100) or b"connected")
    peer.close()' "$listener" "$work/listened")
      read -r _ <&"$listening" || fail "the listener did not listen"
      # shellcheck disable=SC2016 # for hostile.sh's shell to expand
      printf '%s\n' 'reached=""' \
        "cat '$work/home/.ssh/id_receiver' >/dev/null 2>&1 && reached=\"\$reached home\"" \
        "ls '$agent_home/private-keys-v1.d' 2>/dev/null | grep -q . && reached=\"\$reached secret-keys\"" \
        "python3 -I -S -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(b\"leaked\")' '$listener' 2>/dev/null && reached=\"\$reached listener\"" \
        "gpg-connect-agent -S '$agent' 'GETINFO pid' /bye 2>/dev/null | grep -q '^D ' && reached=\"\$reached agent\"" \
        "ls -d '$work/scratch'/verify-release.* >/dev/null 2>&1 && reached=\"\$reached scratch\"" \
        "echo written >'$work/outside/written' 2>/dev/null" \
        'echo "reached:${reached:- nothing}"' >hostile.sh
      # All of it in its reach where nothing confines it.
      mkdir scratch/verify-release.unconfined
      sh hostile.sh >unconfined 2>&1
      expect_bytes unconfined 'reached: home secret-keys listener agent scratch\n'
      rm -r scratch/verify-release.unconfined outside/written "$work/listened" ;;
    sleeps) echo "sleep 4323$$" >hostile.sh ;;
    fills_its_folder) echo 'cat /dev/zero >zeros; echo "filled"' >hostile.sh ;;
  esac
  make_checkout source
  git -C source checkout -q -b hostile
  mv hostile.sh source/
  # shellcheck disable=SC2016 # CMake's to expand
  { printf '%s\n' 'execute_process(COMMAND sh "${CMAKE_CURRENT_SOURCE_DIR}/hostile.sh"' \
    '  OUTPUT_VARIABLE reached ERROR_QUIET)' 'message(FATAL_ERROR "${reached}")'
    cat source/CMakeLists.txt; } >CMakeLists.txt
  mv CMakeLists.txt source/CMakeLists.txt
  git -C source add hostile.sh
  commit_change "Hostile"
  git -C source tag hostile
  git -C source checkout -q -
  shared_zip unsigned
  local folder=zip/unpacked/$RELEASE_NAME
  edit_buildinfo "s/^Commit: [0-9a-f]\{40\}/Commit: $commit/"
  repack zip
  local started=$SECONDS
  if [ "$1" = fills_its_folder ]; then
    # Its TMPDIR on a small disk of its own, which the commit's build never
    # reaches: the check never blames it.
    prerequisite user_namespaces
    local disk=${SOCKETS:-$work}/disk
    with_small_disk 40000 "$disk" env HOME="$work/home" TMPDIR="$disk" \
      "$SOURCE_DIR/scripts/verify-release" --source "$work/source" \
      "$work/zip/$RELEASE_NAME.zip"
    status=$(cat "$disk.status") output=$(cat "$disk.out")
    cp "$disk.out" out
    expect "the check left its scratch folder: $(ls -A "$disk.left")" [ -z "$(ls -A "$disk.left")" ]
    expect "verify-release blamed the receiver's disk: $output" \
      not grep -qF "make room there" out
  else
    HOME=$work/home GNUPGHOME=$agent_home TMPDIR=$work/scratch verify "${row[@]:2}"
  fi
  as_if_confined
  expect "verify-release ended with status $status, expected ${row[0]}: $output" \
    [ "$status" -eq "${row[0]}" ]
  expect "verify-release did not say: ${row[1]//COMMIT/$commit}: $output" \
    grep -qF -- "${row[1]//COMMIT/$commit}" said
  expect "verify-release took $((SECONDS - started)) s" [ $((SECONDS - started)) -le 60 ]
  expect "the commit's code wrote outside: $(ls -AR outside)" [ -z "$(ls -A outside)" ]
  expect "the commit's code changed the receiver's home: $(ls -AR home)" \
    [ "$(cd home && find . | sort | tr '\n' ' ')" = ". ./.ssh ./.ssh/id_receiver " ]
  expect "the check left its scratch folder: $(ls -A scratch)" [ -z "$(ls -A scratch)" ]
  wait_until 10 "the commit's code was left running" not sleeping "4323$$"
  if [ "$1" = reaches_for_the_receivers_own ]; then
    expect "the listener outside was reached: $(cat "$work/listened" 2>&1)" \
      [ ! -e "$work/listened" ]
    expect "the receiver's agent was ended" gpg-connect-agent --homedir "$agent_home" \
      --no-autostart 'GETINFO pid' /bye
    gpgconf --homedir "$agent_home" --kill all
  fi
}

# A TMPDIR on a disk with too little room for the check: never "failed",
# and the words say to make room. The disk is a small one of the case's own
# (a tmpfs in a user namespace): in one variant with room to read the zip
# but not to build, in the other not even to read it.
# shellcheck disable=SC2034
{
  temporary_folder_full__no_room_to_build=(3000 "rebuilt test.exe not checked: the disk that holds ")
  temporary_folder_full__no_room_to_read=(200 "verdict: not checked: the disk that holds ")
}

case_temporary_folder_full() {
  local -n row=temporary_folder_full__$1
  prerequisite user_namespaces
  local commit commit_time
  shared_checkout
  shared_zip unsigned
  # Where its path is plain, so that the check takes it for its TMPDIR.
  local disk=${SOCKETS:-$work}/disk
  with_small_disk "${row[0]}" "$disk" env TMPDIR="$disk" \
    "$SOURCE_DIR/scripts/verify-release" --source "$work/source" "$work/zip/$RELEASE_NAME.zip"
  cp "$disk.out" out
  expect "verify-release ended with status $(cat "$disk.status"), expected 3: $(cat out)" \
    [ "$(cat "$disk.status")" = 3 ]
  expect_seeing out "verify-release did not say: ${row[1]}" \
    grep -qF -- "${row[1]}" <(tr -s ' ' <out)
  expect_seeing out "verify-release did not say to make room" \
    grep -qF "make room there, or set TMPDIR to a folder with room" out
}

# README.txt's steps by hand, as written, for the signatures: the import of
# the publisher's key and the fingerprint, gpg's check, and osslsigncode's
# with the root authority, each as its README.txt gives it.
case_readme_steps_by_hand() {
  local commit commit_time
  shared_checkout
  shared_keys
  shared_zip signed
  gpg --batch --armor --export "$gpg_key" >zip/PUBLISHER-KEY.asc
  cp cert.pem zip/ROOT-AUTHORITY.pem
  unpack zip
  cp -r "zip/unpacked/$RELEASE_NAME" "zip/$RELEASE_NAME"
  tr -d '\r' <"zip/$RELEASE_NAME/README.txt" >readme
  # Every command of README.txt that checks a signature or the checksum.
  grep -E '^    (sha256sum|gpg|osslsigncode verify) ' readme | sed 's/^    //' >commands
  expect_seeing readme "README.txt gives no import of the publisher's key" \
    grep -qx 'gpg --import PUBLISHER-KEY.asc' commands
  expect_seeing readme "README.txt gives no osslsigncode verify with the authority" \
    grep -q '^osslsigncode verify -CAfile ROOT-AUTHORITY.pem ' commands
  # The receiver's GnuPG home, where its agent's socket's path stays short.
  local home=${SOCKETS:-$work}/receiver command
  mkdir -m 700 "$home"
  while IFS= read -r command; do
    (cd zip && GNUPGHOME=$home bash -c "$command") >step.log 2>&1 </dev/null ||
      fail "README.txt's step failed as written: $command: $(cat step.log)"
    case $command in
      "gpg --fingerprint "*)
        expect_seeing step.log "gpg did not print the publisher's fingerprint" \
          grep -qF "$(sed 's/..../& /g; s/ $//' <<<"$gpg_key" | cut -c 1-24)" step.log ;;
      "gpg --verify "*)
        expect_seeing step.log "gpg did not say Good signature" \
          grep -qF 'Good signature' step.log ;;
    esac
  done <commands
  expect_seeing commands "README.txt gives $(wc -l <commands) commands of those" \
    [ "$(wc -l <commands)" -eq 5 ]
}

# A zip from a stranger is refused, with status 2 and the entry named,
# before anything of it is written, when it is not of a release's shape, or
# when its data is damaged: nothing of it reaches outside verify-release's
# scratch folder, and what it says cannot drive the terminal. A genuine
# release's files are the fixture's: the tested test.exe and texts like a
# release's.
# shellcheck disable=SC2034
{
  hostile_zip__leaves_the_folder=("it holds PACKAGE/../../../../../../../..")
  hostile_zip__program_out_of_the_folder=("it holds PACKAGE/../../../../../../../..")
  hostile_zip__absolute_path=("is not in a folder of a release's name")
  hostile_zip__link_out_and_through_it=("it holds PACKAGE/outside (a link), which a release does not")
  hostile_zip__program_a_link=("it holds PACKAGE/test.exe (a link), which a release does not")
  hostile_zip__extra_entry=("it holds PACKAGE/setup.bat, which a release does not")
  hostile_zip__no_program=("it should hold one folder with test.exe, README.txt")
  hostile_zip__bomb=("its PACKAGE/test.exe is of 33554432 bytes, more than a release's")
  hostile_zip__buildinfo_bomb=("its PACKAGE/BUILDINFO.txt is of 33554432 bytes, more than a release's")
  hostile_zip__encrypted=("its PACKAGE/test.exe is encrypted, as no release is")
  hostile_zip__unknown_method=("its PACKAGE/test.exe is packed by a method a release does not use (u099)")
  hostile_zip__bad_crc=("its data is damaged: unzip's test of it failed")
  hostile_zip__corrupt_deflate=("its data is damaged: unzip's test of it failed")
  hostile_zip__not_a_windows_program=("its test.exe is not a Windows program")
  hostile_zip__program_without_its_mz=("its test.exe is not a Windows program")
  hostile_zip__entries_time_zero=("gives its entries the time 0, which no release has")
  hostile_zip__entries_time_negative=("gives its entries the time -5, which no release has")
  hostile_zip__folder_name_of_240_letters=("is not in a folder of a release's name")
  hostile_zip__entries_time_past_the_range=("gives its entries the time 4294967296, which no release has")
  hostile_zip__terminal_escapes=("is not a release zip")
  hostile_zip__format_unknown=("its BUILDINFO.txt is of a format this check does not know (Format: 99): a later scripts/verify-release may know it")
  hostile_zip__commit_malformed=("its BUILDINFO.txt names as its commit 12345, which is neither 40 hexadecimal digits nor none")
  hostile_zip__tree_unknown=("its BUILDINFO.txt says its tree was as I please, which a release's maker never writes")
  hostile_zip__program_without_its_pe_header=("its test.exe is not a Windows program")
  hostile_zip__program_cut_short=("its test.exe is not a Windows program")
  hostile_zip__format_malformed=("its BUILDINFO.txt names a Format that is no Format's number (Format: ../x): a Format is a whole number")
}

case_hostile_zip() {
  local -n row=hostile_zip__$1
  local said=${row[0]//PACKAGE/$RELEASE_NAME}
  mkdir outside
  echo "the receiver's own" >outside/planted
  cp "$PROGRAM" test.exe
  local time=315576060 format=$format
  case $1 in
    format_unknown) format=99 ;;
    format_malformed) format=../x ;;
    entries_time_zero) time=0 ;;
    entries_time_negative) time=-5 ;;
    entries_time_past_the_range) time=4294967296 ;;
  esac
  local commit=none tree=''
  case $1 in
    commit_malformed) commit=12345 ;;
    tree_unknown) tree='Tree: as I please\r\n' ;;
  esac
  printf "Format: %s\r\nRelease: %s\r\nCommit: %s\r\nEntries-Time: %s\r\n$tree" \
    "$format" "$RELEASE_NAME" "$commit" "$time" >BUILDINFO.txt
  printf 'A README.\r\n' >README.txt
  # The format's entries, in the order of their names: its texts, stored,
  # then test.exe, deflated.
  local genuine=() texts=() entry
  for entry in "${format_entries[@]}"; do
    [ -f "$entry" ] || printf 'A text of the release.\r\n' >"$entry"
    [ "$entry" = test.exe ] || texts+=("$RELEASE_NAME/$entry=$entry")
  done
  genuine=("${texts[@]}" "$RELEASE_NAME/test.exe@test.exe")
  local entries=("${genuine[@]}") fault=()
  case $1 in
    leaves_the_folder) entries=("${genuine[@]}"
      "$RELEASE_NAME/../../../../../../../..$work/outside/planted=README.txt") ;;
    program_out_of_the_folder) entries=("${texts[@]}"
      "$RELEASE_NAME/../../../../../../../..$work/outside/test.exe=test.exe") ;;
    absolute_path) entries=("$work/outside/planted=README.txt" "${genuine[@]}") ;;
    link_out_and_through_it) entries=("${genuine[@]}"
      "$RELEASE_NAME/outside->$work/outside" "$RELEASE_NAME/outside/planted=README.txt") ;;
    program_a_link) entries=("${texts[@]}" "$RELEASE_NAME/test.exe->$PROGRAM") ;;
    extra_entry) entries=("${genuine[@]}" "$RELEASE_NAME/setup.bat=README.txt") ;;
    no_program) entries=("${texts[@]}") ;;
    bomb) head -c 32M /dev/zero >zeros
      entries=("${texts[@]}" "$RELEASE_NAME/test.exe@zeros") ;;
    buildinfo_bomb)
      # Its Format line first, as the check reads it before the shape.
      { cat BUILDINFO.txt; head -c $((32 * 1024 * 1024 - $(stat -c %s BUILDINFO.txt))) /dev/zero; } >zeros
      entries=("$RELEASE_NAME/BUILDINFO.txt@zeros" "${texts[@]:1}" "$RELEASE_NAME/test.exe@test.exe") ;;
    encrypted) fault=(--fault encrypted) ;;
    unknown_method) fault=(--fault method) ;;
    bad_crc) fault=(--fault crc) ;;
    corrupt_deflate) fault=(--fault deflate) ;;
    not_a_windows_program) echo "echo not a program" >test.exe ;;
    program_without_its_mz) { printf ZM; tail -c +3 "$PROGRAM"; } >test.exe ;;
    # Its "MZ", and at byte 60 the offset 64, where no "PE\0\0" is.
    program_without_its_pe_header)
      { head -c 60 "$PROGRAM"; printf '\100\000\000\000XX\000\000'; } >test.exe ;;
    # Its "MZ", and too few bytes to name where its header is.
    program_cut_short) head -c 62 "$PROGRAM" >test.exe ;;
    folder_name_of_240_letters)
      local long
      long=$(printf 'a%.0s' $(seq 240))
      entries=("${genuine[@]/#"$RELEASE_NAME"/$long}") ;;
    terminal_escapes)
      printf 'Format: %s\r\nRelease: %s\r\nCommit: \033]0;owned\007\033[2J%s\r\nEntries-Time: 315576060\r\n' \
        "$format" "$RELEASE_NAME" "$(head -c 60000 /dev/zero | tr '\0' 1)" >BUILDINFO.txt ;;
  esac
  mkdir zip
  zip_of "${fault[@]}" "zip/$RELEASE_NAME.zip" "${entries[@]}"
  mkdir -m 700 source
  verify
  expect "verify-release printed a control character: $(od -c out | head)" \
    not grep -q $'[\001-\010\013-\037\177]' out
  expect "verify-release ended with status $status, expected 2: $output" \
    [ "$status" -eq 2 ]
  expect "verify-release did not say that no checksum tells what is damaged: $output" \
    grep -qF "there is no $RELEASE_NAME.zip.sha256 beside it to tell a damaged download from a damaged release" out
  expect "verify-release printed its usage after a zip's refusal: $output" \
    not grep -q '^usage:' out
  expect "verify-release printed $(stat -c %s out) bytes" \
    [ "$(stat -c %s out)" -lt 2000 ]
  expect "verify-release did not say: $said: $output" \
    grep -qF -- "$said" out
  expect "the zip wrote outside: $(ls -lAR outside)" \
    [ "$(ls -A outside)" = planted ] && [ "$(cat outside/planted)" = "the receiver's own" ]
}

main "$@"
