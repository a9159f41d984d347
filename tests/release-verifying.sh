#!/usr/bin/env bash
# A release as a receiver checks it, with scripts/verify-release: real
# releases, changed ones, ones signed by other keys, and hostile zips made
# by hand. One case per call: release-verifying.sh --list | CASE
# (release-lib.sh says what the cases are handed).
# shellcheck source=release-lib.sh
source "$(dirname "$0")/release-lib.sh"

# A release, unsigned or signed, checked as a receiver checks it, in one
# command that builds its commit again. Each row: the status, what the
# output must say, and what the receiver names (none, the publisher's keys
# as files, the OpenPGP key by its fingerprint, or the keys without the
# authority). Each file of it changed, or the commit named, fails the step
# that shows it, with status 1; a signature by another than the keys named,
# or none where they were named, fails; what cannot be checked gives 3.
# Each release is made from a checkout of its own, so that its commit is
# whole.
# shellcheck disable=SC2034
{
  verified__unsigned=(0 "verdict: verified: PACKAGE.zip is the commit COMMIT, built again here byte for byte; the release is not signed: nothing in it says who made it." none)
  verified__signed=(0 "verdict: verified: PACKAGE.zip is the commit COMMIT, built again here byte for byte; its checksum is signed by the OpenPGP key FINGERPRINT; its test.exe is signed by /CN=Test signer signer under /CN=Test signer signer." files)
  verified__signed_key_by_fingerprint=(0 "its checksum is signed by the OpenPGP key FINGERPRINT" fingerprint)
  verified__source_date_epoch=(0 "verdict: verified: " none)
  verified__source_address=(0 "verdict: verified: " none)
  verified__renamed_by_a_browser=(0 "verdict: verified: " none)
  verified__odd_temporary_folder=(0 "verdict: verified: " none)
  verified__program_changed=(1 "rebuilt test.exe         failed: " none)
  verified__signed_program_changed=(1 "Authenticode signature   failed: test.exe is not what was signed" no_ca)
  verified__readme_changed=(1 "rebuilt zip              failed: made again from the commit, it differs from the received zip in: README.txt" none)
  verified__zip_bytes_changed=(1 "it differs from the received zip in: the zip's own bytes (its entries are the same)" none)
  verified__checksum_changed=(1 "checksum                 failed: " none)
  verified__checksum_of_another_name=(1 "checksum                 failed: " none)
  verified__signature_of_other_bytes=(1 "OpenPGP signature        failed: it is not a good signature" files)
  verified__signature_stripped=(1 "OpenPGP signature        failed: there is no PACKAGE.zip.sha256.asc beside the zip, and you named" files)
  verified__unsigned_for_the_signed=(1 "Authenticode signature   failed: test.exe is not signed, and you named" files)
  verified__signed_by_another_key=(1 "OpenPGP signature        failed: it is not a signature by the publisher's key that you named" files)
  verified__signed_by_a_key_since_expired=(1 "OpenPGP signature        failed: it was made by a key that has since expired" none)
  verified__signed_under_another_authority=(1 "Authenticode signature   failed: its chain does not lead to the authority you named" files)
  verified__key_not_certified=(3 "OpenPGP signature        not checked: it was made by the key FINGERPRINT, which your keyring holds but which you have not certified" none)
  verified__key_not_held=(3 "OpenPGP signature        not checked: it was made by a key that your keyring does not hold: name the publisher's key" none)
  verified__chain_not_checked=(3 "Authenticode signature   not checked: it matches test.exe and names /CN=Test signer signer, but its chain could not be checked" no_ca)
  verified__other_commit=(1 "rebuilt zip              failed: made again from the commit, it differs from the received zip in: README.txt BUILDINFO.txt" none)
  verified__commit_not_there=(3 "names the commit 1111111111111111111111111111111111111111, which" none)
  verified__not_a_release=(2 "is not a release zip" none)
}

case_verified() {
  local -n row=verified__$1
  local commit commit_time receiver=() sdate=()
  make_checkout source
  if [ "$1" = other_commit ]; then
    local first=$commit
    echo "a later change" >>source/README.md
    git -C source -c user.name=Packager -c user.email=packager@example.org \
      commit -q -a -m "A later change" || fail "git commit failed"
    commit=$(git -C source rev-parse HEAD)
  fi
  local address=()
  [ "$1" != source_address ] ||
    address=(-DRELEASE_SOURCE_ADDRESS="https://example.invalid/it's; \$ENV{HOME}")
  second_build source build "${address[@]}"
  [ "$1" != source_date_epoch ] || sdate=(SOURCE_DATE_EPOCH=1700000000)
  local named=()
  case ${row[2]} in
    none) ;;
    files) named=(--openpgp-key publisher.asc --ca cert.pem) ;;
    fingerprint) named=(--openpgp-key GPG_KEY --ca cert.pem) ;;
    no_ca) named=(--openpgp-key publisher.asc) ;;
  esac
  case $1 in
    unsigned | program_changed | readme_changed | zip_bytes_changed | \
      checksum_changed | checksum_of_another_name | other_commit | \
      commit_not_there | not_a_release | source_date_epoch | source_address | \
      renamed_by_a_browser | odd_temporary_folder)
      make_zip build zip "${sdate[@]}" ;;
    unsigned_for_the_signed)
      make_keys
      make_zip build zip ;;
    signed_under_another_authority)
      make_keys
      certificate stranger now 20991231000000Z
      make_zip build zip "SIGN_PKCS12=$work/stranger.p12" \
        "SIGN_PKCS12_PASSWORD_FILE=$work/password" "SIGN_GPG_KEY=$gpg_key" ;;
    signed_by_a_key_since_expired)
      make_keys
      local expiry=1d other_key
      another_openpgp_key old --faked-system-time 20200101T000000
      make_zip build zip
      gpg --batch --yes --faked-system-time 20200101T000100 --armor \
        --detach-sign --local-user "$other_key" \
        --output "zip/$RELEASE_NAME.zip.sha256.asc" "zip/$RELEASE_NAME.zip.sha256" 2>/dev/null ||
        fail "gpg could not sign" ;;
    *)
      make_keys
      make_zip build zip "${signing[@]}" ;;
  esac
  [ -z "${gpg_key-}" ] || gpg --batch --armor --export "$gpg_key" >publisher.asc
  named=("${named[@]/GPG_KEY/${gpg_key-}}")
  local folder=zip/unpacked/$RELEASE_NAME
  case $1 in
    program_changed | signed_program_changed)
      unpack zip
      printf '\001' | dd of="$folder/test.exe" bs=1 seek=100 conv=notrunc 2>/dev/null
      repack zip ;;
    readme_changed)
      unpack zip
      printf 'One line more.\r\n' >>"$folder/README.txt"
      repack zip ;;
    zip_bytes_changed)
      # The same entries, packed again by another tool.
      unpack zip
      repack zip ;;
    checksum_changed)
      # A hash that is not the zip's, whatever the zip's begins with.
      local hash
      hash=$(cut -d' ' -f1 "zip/$RELEASE_NAME.zip.sha256")
      printf '%s  %s\n' "$(tr 0-9a-f 1-9a-f0 <<<"$hash")" "$RELEASE_NAME.zip" \
        >"zip/$RELEASE_NAME.zip.sha256" ;;
    checksum_of_another_name)
      printf '%s  %s\n' "$(sha256sum <"zip/$RELEASE_NAME.zip" | cut -d' ' -f1)" \
        "other.zip" >"zip/$RELEASE_NAME.zip.sha256" ;;
    signature_of_other_bytes)
      echo "other bytes" >other
      gpg --batch --yes --armor --detach-sign --local-user "$gpg_key" \
        --output "zip/$RELEASE_NAME.zip.sha256.asc" other 2>/dev/null ||
        fail "gpg could not sign" ;;
    signature_stripped)
      rm "zip/$RELEASE_NAME.zip.sha256.asc" ;;
    signed_by_another_key)
      local other_key
      another_openpgp_key other
      gpg --batch --yes --armor --detach-sign --local-user "$other_key" \
        --output "zip/$RELEASE_NAME.zip.sha256.asc" "zip/$RELEASE_NAME.zip.sha256" 2>/dev/null ||
        fail "gpg could not sign" ;;
    key_not_certified)
      receiver_keyring ;;
    key_not_held)
      mkdir -m 700 "$work/receiver"
      receiver=("GNUPGHOME=$work/receiver") ;;
    renamed_by_a_browser)
      mv "zip/$RELEASE_NAME.zip" "zip/$RELEASE_NAME (1).zip"
      local ZIP="$work/zip/$RELEASE_NAME (1).zip" ;;
    odd_temporary_folder)
      mkdir "$work/\$a \"b\"; #c"
      receiver=("TMPDIR=$work/\$a \"b\"; #c") ;;
    other_commit)
      unpack zip
      sed -i "s/^Commit: [0-9a-f]\{40\}/Commit: $first/" "$folder/BUILDINFO.txt"
      repack zip ;;
    commit_not_there)
      unpack zip
      sed -i "s/^Commit: [0-9a-f]\{40\}/Commit: $(printf '1%.0s' $(seq 40))/" \
        "$folder/BUILDINFO.txt"
      repack zip ;;
    not_a_release)
      echo "not a zip" >"zip/$RELEASE_NAME.zip" ;;
  esac
  if [ ${#receiver[@]} -gt 0 ]; then
    local -x "${receiver[@]}"
  fi
  verify "${named[@]}"
  local said=${row[1]/COMMIT/$commit}
  said=${said//FINGERPRINT/${gpg_key-}}
  said=${said//PACKAGE/$RELEASE_NAME}
  expect "verify-release ended with status $status, expected ${row[0]}: $(cat out)" \
    [ "$status" -eq "${row[0]}" ]
  expect "verify-release did not say: $said: $(cat out)" \
    grep -qF -- "$said" out
}

# A zip from a stranger is refused, with status 2 and the entry named,
# before anything of it is written, when it is not of a release's shape:
# nothing of it reaches outside verify-release's scratch folder, and what
# it says cannot drive the terminal. A genuine release's files are the
# fixture's: the tested test.exe and texts like a release's.
# shellcheck disable=SC2034
{
  hostile_zip__leaves_the_folder=("it holds PACKAGE/../../../../../../../..WORK/outside/planted")
  hostile_zip__absolute_path=("is not in a folder of a release's name")
  hostile_zip__link_out_and_through_it=("it holds PACKAGE/outside (a link), which a release does not")
  hostile_zip__program_a_link=("it holds PACKAGE/test.exe (a link), which a release does not")
  hostile_zip__extra_entry=("it holds PACKAGE/setup.bat, which a release does not")
  hostile_zip__no_program=("it should hold one folder with test.exe, README.txt and BUILDINFO.txt")
  hostile_zip__bomb=("its PACKAGE/test.exe is of 33554432 bytes, more than a release's")
  hostile_zip__terminal_escapes=("verdict: ")
}

case_hostile_zip() {
  local -n row=hostile_zip__$1
  local said=${row[0]//PACKAGE/$RELEASE_NAME}
  said=${said//WORK/$work}
  mkdir outside
  echo "the receiver's own" >outside/planted
  cp "$PROGRAM" test.exe
  printf 'Format: 1\r\nRelease: %s\r\nCommit: none\r\n' "$RELEASE_NAME" >BUILDINFO.txt
  printf 'A README.\r\n' >README.txt
  local genuine=("$RELEASE_NAME/test.exe=test.exe" "$RELEASE_NAME/README.txt=README.txt"
    "$RELEASE_NAME/BUILDINFO.txt=BUILDINFO.txt") entries=()
  case $1 in
    leaves_the_folder) entries=("${genuine[@]}"
      "$RELEASE_NAME/../../../../../../../..$work/outside/planted=README.txt") ;;
    absolute_path) entries=("$work/outside/planted=README.txt" "${genuine[@]}") ;;
    link_out_and_through_it) entries=("${genuine[@]}"
      "$RELEASE_NAME/outside->$work/outside" "$RELEASE_NAME/outside/planted=README.txt") ;;
    program_a_link) entries=("$RELEASE_NAME/test.exe->$PROGRAM" "${genuine[@]:1}") ;;
    extra_entry) entries=("${genuine[@]}" "$RELEASE_NAME/setup.bat=README.txt") ;;
    no_program) entries=("${genuine[@]:1}") ;;
    bomb) head -c 32M /dev/zero >zeros
      entries=("$RELEASE_NAME/test.exe@zeros" "${genuine[@]:1}") ;;
    terminal_escapes)
      printf 'Format: 1\r\nRelease: %s\r\nCommit: \033]0;owned\007\033[2J%s\r\n' \
        "$RELEASE_NAME" "$(head -c 60000 /dev/zero | tr '\0' 1)" >BUILDINFO.txt
      entries=("${genuine[@]}") ;;
  esac
  mkdir zip
  zip_of "zip/$RELEASE_NAME.zip" "${entries[@]}"
  mkdir -m 700 source
  verify
  if [ "$1" = terminal_escapes ]; then
    expect "verify-release printed a control character: $(od -c out | head)" \
      not grep -q $'[\001-\010\013-\037\177]' out
    expect "verify-release printed $(stat -c %s out) bytes" \
      [ "$(stat -c %s out)" -lt 10000 ]
  else
    expect "verify-release ended with status $status, expected 2: $(cat out)" \
      [ "$status" -eq 2 ]
  fi
  expect "verify-release did not say: $said: $(cat out)" \
    grep -qF -- "$said" out
  expect "the zip wrote outside: $(ls -lAR outside)" \
    [ "$(ls -A outside)" = planted ] && [ "$(cat outside/planted)" = "the receiver's own" ]
}

main "$@"
