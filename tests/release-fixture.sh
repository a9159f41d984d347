#!/usr/bin/env bash
# What the release's cases share, made once a run, before any of them:
# release-fixture.sh --list | fixture (release-lib.sh says what the case is
# handed). It makes, in RELEASE_FIXTURE, in the build tree:
#
#   suite/  a stand-in for the tested build's suite: its list of tests, and
#           for each case of the exe a passing verdict on the tested
#           test.exe. The release's gate takes it in place of the suite's
#           own record, so the release's cases need not wait for the cases
#           of the exe; the gate itself has cases of its own
#           (release.untested*), and the release workflow's release takes
#           the suite's own record only.
#   source/ a git checkout of the source, with one commit of its own
#   build/  its build, configured as the tested build was, which gives the
#           tested test.exe, byte for byte
#   keys/   the publisher's keys, as make_keys makes them (files/), with
#           their GnuPG home's files (gnupg/) and the OpenPGP key's
#           fingerprint (gpg_key)
#   zips/   the release of build/, unsigned and signed with those keys
#
# shared_checkout, shared_keys and shared_zip hand them to a case. It is made
# anew each run, in place (a build tree stays where it was configured), and
# marked made (RELEASE_FIXTURE/made) once whole.
# shellcheck source=release-lib.sh
source "$(dirname "$0")/release-lib.sh"

begin_case() {
  release_case_environment
}

case_fixture() {
  local fixture=$RELEASE_FIXTURE
  remove_tree "$fixture"
  mkdir -p "$fixture"

  # The stand-in suite: the build's own list of tests (but for the Wine
  # prefixes and the cases' scratch, which cases make and remove meanwhile,
  # and this fixture), and the verdicts.
  local build case hash
  build=$(cd "$BUILD_DIR" && pwd)
  mkdir -p "$fixture/suite/$VERDICTS"
  (cd "$build" && find . \( -name 'wine-prefix*' -o -path ./tests/scratch -o \
    -samefile "$fixture" \) -prune -o -name CTestTestfile.cmake \
    -exec cp --parents {} "$fixture/suite" \;) || fail "cannot copy the tests' list"
  hash=$(sha256sum <"$PROGRAM" | cut -d' ' -f1)
  "$CTEST" --test-dir "$fixture/suite" -N -L '^exe$' -FA '.*' >cases ||
    fail "ctest cannot list the stand-in suite: $(cat cases)"
  sed -n 's/^ *Test *#[0-9]*: //p' cases >exe_cases
  expect_seeing cases "the tested build lists no cases of the exe" [ -s exe_cases ]
  while IFS= read -r case; do
    printf '%s\n' "$hash" >"$fixture/suite/$VERDICTS/$case"
  done <exe_cases
  tested "$fixture/suite" >tested.log 2>&1 ||
    fail "the stand-in suite is not taken for one that passed test.exe: $(cat tested.log)"

  # The source is built while the keys are made, and the unsigned release
  # made while the signed one is.
  (make_checkout "$fixture/source" && second_build "$fixture/source" "$fixture/build") &
  local built=$!
  make_keys rsa
  wait "$built" || fail "the fixture's checkout could not be built"
  expect "a second build does not give the tested test.exe" \
    cmp -s "$PROGRAM" "$fixture/build/bin/test.exe"
  make_zip "$fixture/build" unsigned &
  local unsigned=$!
  make_zip "$fixture/build" signed "${signing[@]}"
  wait "$unsigned" || fail "the fixture's unsigned release could not be made"
  mkdir -p "$fixture/zips"
  mv unsigned signed "$fixture/zips/"

  gpgconf --kill all 2>/dev/null
  mkdir -p "$fixture/keys/files" "$fixture/keys/gnupg"
  printf '%s\n' "$gpg_key" >"$fixture/keys/gpg_key"
  cp ./*.pem ./*.p12 password "$fixture/keys/files/" || fail "cannot keep the keys"
  cp -R "$GNUPGHOME/pubring.kbx" "$GNUPGHOME/trustdb.gpg" \
    "$GNUPGHOME/private-keys-v1.d" "$GNUPGHOME/openpgp-revocs.d" \
    "$fixture/keys/gnupg/" || fail "cannot keep the GnuPG home"

  # Read by each case that shares them: the checkout's commit and its time,
  # and whether a rebuild can run in bubblewrap's sandbox here.
  printf '%s %s\n' "$(git -C "$fixture/source" rev-parse HEAD)" \
    "$(git -C "$fixture/source" log -1 --format=%ct)" >"$fixture/commit"
  if sandbox_works; then echo works; else echo refused; fi >"$fixture/sandbox"

  touch "$fixture/made"
}

main "$@"
