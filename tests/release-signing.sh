#!/usr/bin/env bash
# The release signed with the publisher's keys, made today as a publisher
# makes them, and refused for a key that cannot sign. One case per call:
# release-signing.sh --list | CASE (release-lib.sh says what the cases are
# handed).
# shellcheck source=release-lib.sh
source "$(dirname "$0")/release-lib.sh"

# The source as an export gives it, with no .git: its release, signed with
# keys made today, names no commit, gives its entries the earliest time a
# zip holds, and its test.exe's signature checks out; BUILDINFO.txt names
# the signing tool as its version line does, with its Debian package.
case_signed_from_export() {
  shared_keys
  copy_source export --exclude=./.git
  second_build export build
  make_zip build zip "${signing[@]}"
  unpack zip
  local folder=zip/unpacked/$RELEASE_NAME
  expect_buildinfo "$folder" none "not a git checkout" "$earliest_zip_time"
  osslsigncode verify -CAfile cert.pem -in "$folder/test.exe" >verified 2>&1
  expect_seeing verified "osslsigncode does not verify the signed test.exe" \
    grep -qx 'Succeeded' verified
  local signer
  signer="$(osslsigncode --version | sed -n '1s/,* *using:*$//p')"
  signer+=" (Debian package $(dpkg-query -W -f='${Package} ${Version}' osslsigncode))"
  expect_field "$folder" Authenticode-Signer "$signer"
}

# The keys are tried before the suite runs: the release workflow, given a
# key that cannot sign, stops at its keys' step, before any case and before
# the tests' programs are built, saying why, with no release begun and no
# zip, an earlier one neither; scripts/release then ends on the refusal's
# words, after CTest's. Good keys pass that check.
case_keys_checked_first() {
  shared_keys
  local status=0
  env "${signing[@]}" "$CMAKE" -DPROGRAM="$PROGRAM" -DSCRATCH="$work/keys" \
    -P "$SOURCE_DIR/release/keys.cmake" >keys-check.log 2>&1 || status=$?
  expect_status "$status" 0
  expect_seeing keys-check.log "the keys' check did not say the keys can sign" \
    grep -qF "The keys can sign: SIGN_PKCS12 signs test.exe; SIGN_GPG_KEY signs the checksum." keys-check.log
  expect "the keys' check left its folder" [ ! -e keys ]

  copy_source source
  # An earlier release, beside a test.exe that is built already: the
  # attempt that fails takes it away all the same.
  (cd source && "$CMAKE" --preset windows-x64 &&
    "$CMAKE" --build --preset windows-x64-program) \
    >earlier.log 2>&1 || fail "the earlier build failed: $(cat earlier.log)"
  local earlier
  for earlier in "" .sha256 .sha256.asc; do
    echo "an earlier release" >"source/build/windows-x64/$RELEASE_NAME.zip$earlier"
  done
  printf 'another password\n' >password
  status=0
  (cd source && env "${signing[@]}" scripts/release) \
    >workflow.log 2>refusal || status=$?
  cat refusal >>workflow.log
  expect_seeing workflow.log "the workflow went on with a key that cannot sign" \
    [ "$status" -ne 0 ]
  expect_seeing workflow.log "the workflow did not say why" \
    grep -qF "cannot be opened with the password in $work/password" \
    <(tr -s ' \n' ' ' <workflow.log)
  expect_seeing refusal "the refusal's last line is not its own words" \
    grep -qF "cannot be opened with the password in $work/password" \
    <(tail -n 1 refusal | grep '^No release made: ')
  expect_seeing workflow.log "a case ran before the keys were tried" \
    not grep -qE 'Test +#[0-9]+: (windows|wine|release)\.' workflow.log
  expect "the tests' programs were built before the keys were tried" \
    not compgen -G "source/build/windows-x64/tests/windows_cases/*.exe"
  expect_seeing workflow.log "the release began after the refusal" \
    not grep -qF "Making the release of" workflow.log
  expect_no_release source/build/windows-x64
}

# Signed with the publisher's keys: the zip's test.exe carries an
# Authenticode signature that checks out against the certificate, and runs
# under Wine like the unsigned one; without it, it is the tested test.exe.
# The checksum file has an OpenPGP signature beside it that gpg accepts. No
# secret reaches the release or the build tree.
case_signed() {
  shared_keys
  record_tools osslsigncode openssl gpg
  make_zip "$BUILD_DIR" zip "${signing[@]}" "${recording[@]}"
  expect_seeing commands "the release did not run the recording stand-ins" \
    grep -q '^osslsigncode sign ' commands
  expect "a command line of the release holds the password: $(grep -F 'throwaway password' commands)" \
    not grep -qF "throwaway password" commands
  expect_modes zip
  local said
  for said in "publish these files side by side, as they are:" \
    "  $RELEASE_NAME.zip" "  $RELEASE_NAME.zip.sha256" "  $RELEASE_NAME.zip.sha256.asc" \
    "test.exe is signed by /CN=Test signer signer, under the root authority /CN=Test root authority: publish" \
    "Its signature has no timestamp: it stops verifying, on Windows as in scripts/verify-release, when its certificate ends, on " \
    "The checksum is signed by the OpenPGP key $gpg_key: publish that fingerprint and the public key (gpg --armor --export $gpg_key)"; do
    expect_seeing zip.log "the release did not end saying: $said" grep -qF -- "$said" zip.log
  done
  expect "the checksum's signature is not ASCII-armoured" \
    [ "$(head -n 1 "zip/$RELEASE_NAME.zip.sha256.asc")" = "-----BEGIN PGP SIGNATURE-----" ]
  expect "the checksum file does not check out" \
    env -C zip sha256sum --check --strict --quiet "$RELEASE_NAME.zip.sha256"
  expect_seeing zip.log "gpg does not accept the checksum's signature" \
    gpg --batch --verify "zip/$RELEASE_NAME.zip.sha256.asc" "zip/$RELEASE_NAME.zip.sha256"
  unpack zip
  local folder=zip/unpacked/$RELEASE_NAME
  osslsigncode verify -CAfile cert.pem -in "$folder/test.exe" >verified 2>&1
  expect_seeing verified "osslsigncode does not verify the signed test.exe" \
    grep -qx 'Succeeded' verified
  expect_seeing verified "the signature's digest is not SHA-256" \
    grep -qx 'Message digest algorithm  : SHA256' verified
  # shellcheck disable=SC2034 # source_commit sets all three
  local commit tree time signing_time
  source_commit
  signing_time=$(LC_ALL=C date -u -d "@$time" '+%b %e %H:%M:%S %Y GMT')
  expect_seeing verified "the signing time is not the entries' time, $signing_time" \
    grep -qF "Signing time: $signing_time" verified
  osslsigncode remove-signature -in "$folder/test.exe" -out unsigned.exe \
    >/dev/null
  expect "without its signature, test.exe is not the one the suite tested" \
    cmp -s "$PROGRAM" unsigned.exe
  osslsigncode extract-signature -in "$folder/test.exe" -out signature.der \
    >/dev/null
  osslsigncode attach-signature -sigin signature.der -CAfile cert.pem \
    -in "$PROGRAM" -out attached.exe >/dev/null
  expect "its signature on the tested test.exe is not the zip's test.exe" \
    cmp -s "$folder/test.exe" attached.exe

  local status=0
  printf x | "$WINE_COMMAND" --prefix "$WINEPREFIX" "$folder/test.exe" \
    >out 2>err || status=$?
  expect_status "$status" 0
  expect_bytes out 'Press any key to continue... FUCK YOU, UPX!\r\n'

  tr -d '\r' <"$folder/README.txt" >readme
  expect "README.txt does not say how to check the signatures" \
    grep -qF "gpg --verify $RELEASE_NAME.zip.sha256.asc $RELEASE_NAME.zip.sha256" readme
  expect "README.txt does not speak of the Authenticode signature" \
    grep -qF "Digital Signatures" readme
  expect "BUILDINFO.txt does not name the signing tool" \
    grep -q "^Authenticode-Signer: osslsigncode " "$folder/BUILDINFO.txt"
  expect_field "$folder" Authenticode-Subject "/CN=Test signer signer"
  expect_field "$folder" OpenPGP-Key "$gpg_key"
  expect_field "$folder" Authenticode-Timestamp none
  for said in "/CN=Test signer signer" "$gpg_key"; do
    expect_seeing readme "README.txt does not name $said" \
      grep -qxF "    $said" readme
  done
  # (But for the fixture's copy of the keys, which the suite keeps there.)
  expect "the password reached the release or the build tree" \
    not grep -rqF --exclude-dir="wine-prefix*" --exclude-dir=prefixes \
    --exclude-dir="${RELEASE_FIXTURE##*/}" "throwaway password" zip "$BUILD_DIR"
}

# A key that cannot sign stops the release, with a line naming the problem,
# and leaves nothing of a release: never an unsigned zip when signing was
# asked for.
case_bad_key() {
  shared_keys
  local problem
  "bad_key__$1"
  # What an earlier release left there goes too.
  mkdir zip
  touch "zip/$RELEASE_NAME.zip" "zip/$RELEASE_NAME.zip.sha256" "zip/$RELEASE_NAME.zip.sha256.asc"
  expect "a release was made with a bad key" \
    not pack "$BUILD_DIR" zip "${signing[@]}"
  expect_seeing zip.log "the release did not say: $problem" \
    grep -qF "$problem" <(tr -s ' \n' ' ' <zip.log)
  expect_seeing zip.log "the refusal did not say what of the earlier release it removed" \
    grep -qF "(This attempt removed the earlier release's $RELEASE_NAME.zip, $RELEASE_NAME.zip.sha256, $RELEASE_NAME.zip.sha256.asc from $work/zip.)" \
    <(tr -s ' \n' ' ' <zip.log)
  expect_no_release zip

  # The same refusal from the keys' check that comes before the suite.
  local status=0
  env "${signing[@]}" "$CMAKE" -DPROGRAM="$PROGRAM" -DSCRATCH="$work/keys" \
    -P "$SOURCE_DIR/release/keys.cmake" >keys-check.log 2>&1 || status=$?
  expect_seeing keys-check.log "the keys' check passed a bad key" \
    [ "$status" -ne 0 ]
  expect_seeing keys-check.log "the keys' check did not say: $problem" \
    grep -qF "$problem" <(tr -s ' \n' ' ' <keys-check.log)
}

bad_key__missing_pkcs12() {
  signing[0]="SIGN_PKCS12=$work/none.p12"
  problem="SIGN_PKCS12 names $work/none.p12, and there is no such file"
}

bad_key__pkcs12_without_its_intermediate() {
  # The signer's key and certificate alone, as an export from a browser or
  # a token often gives them.
  openssl pkcs12 -export -inkey signer-key.pem -in signer-cert.pem \
    -out alone.p12 -passout file:password 2>>keys.log || fail "openssl: $(cat keys.log)"
  signing[0]="SIGN_PKCS12=$work/alone.p12"
  problem="holds no certificate of /CN=Test intermediate authority, which issued the certificate of /CN=Test signer signer"
}

bad_key__pkcs12_with_a_wrong_intermediate() {
  # An intermediate of the right name, but another key than the one that
  # issued the signer's certificate.
  authority renewed "/CN=Test intermediate authority" root
  cat renewed-cert.pem root-cert.pem >wrong-chain.pem
  openssl pkcs12 -export -inkey signer-key.pem -in signer-cert.pem -certfile wrong-chain.pem \
    -out wrong.p12 -passout file:password 2>>keys.log || fail "openssl: $(cat keys.log)"
  signing[0]="SIGN_PKCS12=$work/wrong.p12"
  problem="up to /CN=Test root authority, does not hold by its authorities' keys, as receivers' checks verify it: openssl verify says: error 20 at 0 depth lookup"
}

bad_key__wrong_password() {
  printf 'another password\n' >password
  problem="cannot be opened with the password in $work/password"
}

bad_key__not_for_code_signing() {
  certificate server now 20991231000000Z serverAuth
  signing[0]="SIGN_PKCS12=$work/server.p12"
  problem="is not for code signing"
}

bad_key__expired() {
  certificate old 20000101000000Z 20010101000000Z
  signing[0]="SIGN_PKCS12=$work/old.p12"
  problem="has expired"
}

bad_key__not_yet_valid() {
  certificate future 20990101000000Z 20991231000000Z
  signing[0]="SIGN_PKCS12=$work/future.p12"
  problem="is not valid yet: it is valid from 2099-01-01 00:00:00 UTC"
}

bad_key__password_with_crlf() {
  printf 'throwaway password\r\n' >password
  problem="its line ends in CR LF"
}

bad_key__timestamp_server_unreachable() {
  # Nothing listens on the discard port here.
  signing+=(SIGN_TIMESTAMP_URL=http://127.0.0.1:9/)
  problem="the time-stamp server at http://127.0.0.1:9/ (SIGN_TIMESTAMP_URL) gave no time stamp"
}

# A timestamp that no receiver could take: by an authority under a root of
# its own, which the publisher did not give (SIGN_TIMESTAMP_CA), or a
# genuine token of another signature's, as an authority that answers every
# query with one reply gives it.
bad_key__timestamp_authority_under_another_root() {
  authority tsa-root "/CN=Test timestamp root"
  timestamp_authority tsa-root
  signing+=("SIGN_TIMESTAMP_URL=$timestamp_url" no_proxy=127.0.0.1 NO_PROXY=127.0.0.1)
  problem="gave a timestamp that receivers cannot take: its authority is not under /CN=Test root authority, the root that receivers name: they could not check it. Give its authority's root certificate in SIGN_TIMESTAMP_CA"
}

bad_key__timestamp_of_other_data() {
  timestamp_authority root
  # The first query, whose reply the authority then gives every other:
  # signed with a description of its own, so that its value is not that of
  # a signature made in the same second.
  cp "$PROGRAM" first.exe
  osslsigncode sign -pkcs12 signer.p12 -readpass password -h sha256 -n first -ts "$timestamp_url" \
    -in first.exe -out first-signed.exe >>keys.log 2>&1 || fail "osslsigncode: $(cat keys.log)"
  touch tsa/replay
  signing+=("SIGN_TIMESTAMP_URL=$timestamp_url" no_proxy=127.0.0.1 NO_PROXY=127.0.0.1)
  problem="the time-stamp server at $timestamp_url (SIGN_TIMESTAMP_URL) gave a timestamp that receivers cannot take: it is not a timestamp of this signature"
}

bad_key__timestamp_server_that_never_answers() {
  # It takes the connection and says nothing, for as long as the case runs.
  local silent
  exec {silent}< <(exec "${python[@]}" -c '
import socket, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen()
print(server.getsockname()[1], flush=True)
peers = []
while True:
    peers.append(server.accept())' 2>>tsa.log)
  local port
  read -r port <&"$silent" || fail "the silent server did not listen: $(cat tsa.log)"
  signing+=("SIGN_TIMESTAMP_URL=http://127.0.0.1:$port/" SIGN_TIMESTAMP_SECONDS=2
    no_proxy=127.0.0.1 NO_PROXY=127.0.0.1)
  problem="the time-stamp server at http://127.0.0.1:$port/ (SIGN_TIMESTAMP_URL) did not answer within 2 seconds"
}

bad_key__gpg_key_not_in_keyring() {
  signing[2]="SIGN_GPG_KEY=0000000000000000000000000000000000000000"
  problem="is not in this user's GnuPG keyring"
}

bad_key__gpg_key_expired() {
  gpg --batch --faked-system-time 20200101T000000 --passphrase '' \
    --quick-generate-key 'Old signer <old@example.org>' future-default sign 1d \
    >>keys.log 2>&1 || fail "gpg: $(cat keys.log)"
  local old_key
  old_key=$(gpg --batch --list-secret-keys --with-colons old@example.org |
    awk -F: '$1 == "fpr" { print $10; exit }')
  signing[2]="SIGN_GPG_KEY=$old_key"
  problem="(SIGN_GPG_KEY) cannot sign"
}

# A PKCS#12 made with the older ciphers (RC2 and 3DES, as many vendors
# still ship them), which OpenSSL 3 reads only with its legacy provider:
# the release signs with it, its password being right.
case_signed_with_a_pkcs12_of_older_ciphers() {
  shared_keys
  openssl pkcs12 -export -legacy -inkey signer-key.pem -in signer-cert.pem \
    -certfile signer-authorities.pem -passout file:password -out legacy.p12 \
    2>>keys.log || fail "openssl: $(cat keys.log)"
  make_zip "$BUILD_DIR" zip "${signing[@]}" "SIGN_PKCS12=$work/legacy.p12"
  unpack zip
  osslsigncode verify -CAfile cert.pem -in "zip/unpacked/$RELEASE_NAME/test.exe" \
    >verified 2>&1 || :
  expect_seeing verified "test.exe is not signed under the root" \
    grep -qx 'Signature verification: ok' verified
}

# Timestamped by an authority under a root of its own, given as
# SIGN_TIMESTAMP_CA: made, and the summary tells the publisher to publish
# that root too, for receivers' --timestamp-ca.
case_timestamped_under_its_own_root() {
  shared_keys
  authority tsa-root "/CN=Test timestamp root"
  timestamp_authority tsa-root
  make_zip "$BUILD_DIR" zip "${signing[@]}" "SIGN_TIMESTAMP_URL=$timestamp_url" \
    "SIGN_TIMESTAMP_CA=$work/tsa-root-cert.pem" no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
  expect_seeing zip.log "the release did not say to publish the timestamp authority's root" \
    grep -qF "for receivers who name its timestamp authority's root with scripts/verify-release --timestamp-ca: publish that certificate too, the one in $work/tsa-root-cert.pem." <(tr -s ' \n' ' ' <zip.log)
}

# Signed with a timestamp, by a timestamp authority of the case's own: the
# signature carries its countersignature, BUILDINFO.txt gives its time, and
# the release says it stays valid past the certificate's end. (The
# receiver's check of it, with the clock past that end, is a row of
# release-verifying.sh.)
case_timestamped() {
  shared_keys
  timestamp_authority root
  local before
  before=$(date -u +%s)
  make_zip "$BUILD_DIR" zip "${signing[@]}" "SIGN_TIMESTAMP_URL=$timestamp_url" \
    no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
  local after
  after=$(date -u +%s)
  unpack zip
  local folder=zip/unpacked/$RELEASE_NAME stamp
  osslsigncode verify -CAfile cert.pem -TSA-CAfile cert.pem -in "$folder/test.exe" \
    >verified 2>&1
  expect_seeing verified "osslsigncode does not verify the timestamped test.exe" \
    grep -qx 'Timestamp Server Signature verification: ok' verified
  stamp=$(field "$folder" Authenticode-Timestamp)
  local stamped
  stamped=$(date -u -d "${stamp% UTC}" +%s 2>/dev/null || echo 0)
  expect "BUILDINFO.txt's Authenticode-Timestamp is not a time of this run: $stamp" \
    [ "$stamped" -ge "$((before - 1))" ] && [ "$stamped" -le "$((after + 1))" ]
  expect_seeing zip.log "the release did not say that it is timestamped" grep -qF \
    "Its signature is timestamped at $stamp: it stays valid past its certificate's end." zip.log
}

# A passphrase-protected OpenPGP key, locked, unlocked as the refusal says
# for a script with no terminal, then signs the release; the refusal gives
# gpg's words once.
case_locked_openpgp_key_unlocked_as_the_refusal_says() {
  shared_keys
  local locked_key
  lock_a_key
  expect "a release was made with a locked key" \
    not pack "$BUILD_DIR" zip "${signing[@]}"
  tr -s ' \n' ' ' <zip.log >refusal
  expect_seeing refusal "the refusal gave gpg's words twice" \
    [ "$(grep -o 'Inappropriate ioctl for device' refusal | wc -l)" -le 1 ]
  local command
  command=$(sed -n 's/.*In a script with no terminal, with the passphrase in a file that only you can read: \(gpg .*\/dev\/null \/dev\/null\) \. Or sign .*/\1/p' refusal)
  expect_seeing refusal "the refusal gave no command for a script" [ -n "$command" ]
  printf 'a passphrase\n' >passphrase
  chmod 600 passphrase
  bash -c "${command/FILE/passphrase}" </dev/null >unlock.log 2>&1 ||
    fail "the refusal's command failed: $command: $(cat unlock.log)"
  make_zip "$BUILD_DIR" zip "${signing[@]}"
  expect_seeing zip.log "gpg does not accept the checksum's signature" \
    gpg --batch --verify "zip/$RELEASE_NAME.zip.sha256.asc" "zip/$RELEASE_NAME.zip.sha256"
}

# lock_a_key: a key with a passphrase in the publisher's keyring, locked,
# in locked_key, and SIGN_GPG_KEY naming it.
lock_a_key() {
  gpg --batch --pinentry-mode loopback --passphrase 'a passphrase' \
    --quick-generate-key 'Locked signer <locked@example.org>' future-default \
    sign never >>keys.log 2>&1 || fail "gpg: $(cat keys.log)"
  # Made with its passphrase given, which gpg-agent keeps: forgotten now.
  gpgconf --reload gpg-agent 2>/dev/null
  locked_key=$(gpg --batch --list-secret-keys --with-colons locked@example.org |
    awk -F: '$1 == "fpr" { print $10; exit }')
  signing[2]="SIGN_GPG_KEY=$locked_key"
}

bad_key__gpg_key_with_passphrase() {
  local locked_key
  lock_a_key
  problem="(SIGN_GPG_KEY) has a passphrase"
}

main "$@"
