#!/usr/bin/env bash
# The release of the Windows build, as Linux makes it, one case per call
# (lib.sh says how): release.sh --list | CASE
# PROGRAM names the tested test.exe; CMAKE, CPACK, CTEST, COMPILER, LINKER,
# SOURCE_DIR, TOOLCHAIN_FILE, GENERATOR, BUILD_TYPE and BUILD_DIR describe
# its build,
# PACKAGE the zip's name (less .zip), VERSION the project's version and
# SOURCE_ADDRESS the address that README.txt gives, VERDICTS the folder of
# the build tree that holds the cases' verdicts and TESTED the script that
# reads them; PACKAGE_PRESET is the package preset of BUILD_DIR when a
# preset configured it. WINE_COMMAND runs a program in the case's own Wine,
# WINEPREFIX.
#
# Every key here is a throwaway that the case makes in its own folder, the
# GnuPG home too.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

begin_case() {
  : "${PROGRAM:?}" "${CMAKE:?}" "${CPACK:?}" "${SOURCE_DIR:?}"
  : "${TOOLCHAIN_FILE:?}" "${GENERATOR:?}" "${BUILD_TYPE:?}" "${BUILD_DIR:?}"
  : "${PACKAGE:?}" "${VERSION:?}" "${WINE_COMMAND:?}" "${WINEPREFIX:?}"
  : "${SOURCE_ADDRESS?}" "${CTEST:?}" "${VERDICTS:?}" "${TESTED:?}"
  : "${COMPILER:?}" "${LINKER:?}" "${PACKAGE_PRESET?}"
  unset SOURCE_DATE_EPOCH SIGN_PKCS12 SIGN_PKCS12_PASSWORD_FILE SIGN_GPG_KEY \
    SIGN_TIMESTAMP_URL
  # Its sockets go where their paths stay short.
  export GNUPGHOME=${SOCKETS:-$work}/gnupg
  # Every case makes a release of the tested exe, which packaging refuses
  # unless the suite passed it: that, first, is then what is wrong.
  tested "$BUILD_DIR" >tested.log 2>&1 ||
    fail "the suite did not pass this test.exe, so no release of it can be made: $(cat tested.log)"
}

# tested BUILD: whether the suite of the build tree BUILD passed the exe.
tested() {
  "$CMAKE" -DPROGRAM="$PROGRAM" -DTESTED_BUILD="$1" -DVERDICTS="$VERDICTS" \
    -DCTEST="$CTEST" -P "$TESTED"
}

end_case() {
  if [ -d "$GNUPGHOME" ]; then
    gpgconf --kill all 2>/dev/null
    gpgconf --remove-socketdir 2>/dev/null
  fi
}

# pack BUILD FOLDER [VAR=VALUE...] [-- CPACK_ARG...]: makes the release of
# the build tree BUILD into FOLDER, with the variables given, as the release
# workflow's package step does: through the package preset when BUILD is
# the preset's tree. Its output goes to FOLDER.log; its status is pack's.
pack() {
  local build=$1 folder=$work/$2 variables=()
  shift 2
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
    variables+=("$1")
    shift
  done
  [ "$#" -eq 0 ] || shift
  if [ -n "$PACKAGE_PRESET" ] &&
    [ "$(cd "$build" && pwd -P)" = "$(cd "$BUILD_DIR" && pwd -P)" ]; then
    (cd "$SOURCE_DIR" &&
      env "${variables[@]}" "$CPACK" --preset "$PACKAGE_PRESET" -B "$folder" "$@") \
      >"$folder.log" 2>&1
  else
    env "${variables[@]}" "$CPACK" --config "$build/CPackConfig.cmake" \
      -B "$folder" "$@" >"$folder.log" 2>&1
  fi
}

# make_zip BUILD FOLDER [VAR=VALUE...]: the same, which must succeed.
make_zip() {
  pack "$@" || fail "cpack: $(cat "$work/$2.log")"
  [ -f "$work/$2/$PACKAGE.zip" ] || fail "no $PACKAGE.zip: $(cat "$work/$2.log")"
}

# unpack FOLDER: the zip in FOLDER, unpacked into FOLDER/unpacked.
unpack() {
  mkdir "$1/unpacked"
  (cd "$1/unpacked" && "$CMAKE" -E tar xf "../$PACKAGE.zip")
}

# copy_source FOLDER [TAR OPTION...]: the source tree, without its builds.
copy_source() {
  local folder=$1
  shift
  mkdir -p "$folder"
  tar -C "$SOURCE_DIR" --exclude=./build --exclude=./out "$@" -cf - . |
    tar -C "$folder" -xf -
}

# second_build SOURCE BUILD [OPTION...]: configures and builds SOURCE into
# BUILD as the tested build was, the source address too, with no tests of
# its own: its packaging takes the tested build's verdicts, on the same
# bytes.
second_build() {
  local source build=$2 toolchain=$TOOLCHAIN_FILE
  source=$(cd "$1" && pwd)
  shift 2
  case $toolchain in
    "$SOURCE_DIR"/*) toolchain=$source/${toolchain#"$SOURCE_DIR"/} ;;
  esac
  "$CMAKE" -S "$source" -B "$build" -G "$GENERATOR" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
    -DBUILD_TESTING=OFF -DRELEASE_TESTED_BUILD="$BUILD_DIR" \
    -DRELEASE_SOURCE_ADDRESS="$SOURCE_ADDRESS" "$@" \
    >>build.log 2>&1 || fail "configure: $(cat build.log)"
  "$CMAKE" --build "$build" >>build.log 2>&1 || fail "build: $(cat build.log)"
}

# certificate NAME FROM UNTIL [USAGE]: a throwaway self-signed certificate
# and its key, valid FROM (YYYYMMDDHHMMSSZ, or now) UNTIL for the extended
# key USAGE (codeSigning unless given), in NAME.p12 with the password in
# ./password.
certificate() {
  local name=$1 from=() until=$3 usage=${4:-codeSigning}
  [ "$2" = now ] || from=(-startdate "$2")
  mkdir -p "ca.$name"
  : >"ca.$name/index.txt"
  echo 01 >"ca.$name/serial"
  printf '%s\n' '[ca]' 'default_ca = signer' '[signer]' \
    "database = ca.$name/index.txt" "new_certs_dir = ca.$name" \
    "serial = ca.$name/serial" 'default_md = sha256' 'policy = any' \
    '[any]' 'commonName = supplied' '[usage]' \
    'keyUsage = digitalSignature' "extendedKeyUsage = $usage" >"ca.$name/config"
  if ! { openssl req -new -newkey rsa:2048 -nodes -keyout "$name-key.pem" \
    -out "ca.$name/request" -subj "/CN=Test signer $name" &&
    openssl ca -batch -config "ca.$name/config" -selfsign -notext \
      -keyfile "$name-key.pem" -in "ca.$name/request" -out "$name-cert.pem" \
      "${from[@]}" -enddate "$until" -extensions usage &&
    openssl pkcs12 -export -inkey "$name-key.pem" -in "$name-cert.pem" \
      -out "$name.p12" -passout file:password; } >>keys.log 2>&1; then
    fail "openssl: $(cat keys.log)"
  fi
}

# make_keys: a throwaway code-signing certificate made now, as a publisher
# makes one, newer than any commit it signs, and its key, in signer.p12 with
# its password in a file, and an OpenPGP key; signing holds the variables
# that give them to the release.
make_keys() {
  printf 'throwaway password\n' >password
  certificate signer now 20991231000000Z
  cp signer-cert.pem cert.pem
  mkdir -m 700 "$GNUPGHOME"
  gpg --batch --passphrase '' --quick-generate-key \
    'Test signer <signer@example.org>' rsa2048 sign never >>keys.log 2>&1 ||
    fail "gpg: $(cat keys.log)"
  gpg_key=$(gpg --batch --list-secret-keys --with-colons |
    awk -F: '$1 == "fpr" { print $10; exit }')
  signing=("SIGN_PKCS12=$work/signer.p12"
    "SIGN_PKCS12_PASSWORD_FILE=$work/password" "SIGN_GPG_KEY=$gpg_key")
}

# What the zip holds: one folder with test.exe, the very file the other cases
# ran, and the two texts, CRLF-ended; a checksum beside it that sha256sum
# takes, and nothing else; README.txt saying what the release has and where
# its source is, and BUILDINFO.txt naming the commit whose time the entries
# have.
case_zip() {
  make_zip "$BUILD_DIR" zip
  expect "the checksum file does not check out" \
    env -C zip sha256sum --check --strict --quiet "$PACKAGE.zip.sha256"
  (cd zip && LC_ALL=C ls -A) >files
  expect_bytes files "_CPack_Packages\n$PACKAGE.zip\n$PACKAGE.zip.sha256\n"

  expect_modes zip
  unpack zip
  local folder=zip/unpacked/$PACKAGE
  expect "the zip's test.exe is not the one the suite tested" \
    cmp -s "$PROGRAM" "$folder/test.exe"

  local text
  for text in README.txt BUILDINFO.txt; do
    expect "$text has a line that does not end in CR LF" \
      not grep -q $'[^\r]$\|^$' "$folder/$text"
  done
  tr -d '\r' <"$folder/README.txt" >readme
  local address="Whoever made this copy did not say where its source is: ask them."
  [ -z "$SOURCE_ADDRESS" ] || address="Its source is at $SOURCE_ADDRESS"
  local said
  for said in "FUCK YOU, UPX!" "test $VERSION, for 64-bit Windows" "$address" \
    "BUILDINFO.txt" "sha256sum -c $PACKAGE.zip.sha256"; do
    expect "README.txt does not say: $said" grep -qF -- "$said" readme
  done
  expect "README.txt speaks of a signature the release does not have" \
    not grep -qE 'Authenticode|osslsigncode|OpenPGP|\.asc' readme
  expect "README.txt does not say that test.exe is not signed" \
    grep -qxF "test.exe carries no signature." readme

  local commit tree time
  source_commit
  expect_buildinfo "$folder" "$commit" "$tree" "$time"
  expect_tools "$folder/BUILDINFO.txt"

  # BUILDINFO.txt's fields, which stay from release to release, in their
  # order; they and the files are those that release/names.txt states,
  # where the writer and the readers take them from.
  local names=$SOURCE_DIR/release/names.txt
  tr -d '\r' <"$folder/BUILDINFO.txt" | cut -d: -f1 >fields
  expect_bytes fields 'Format\nRelease\nCommit\nTree\nSource-Address\nBuild-Type
CMake\nCompiler\nBinutils\nMinGW-w64\nEntries-Time\nEntries-Time-UTC
Entries-Time-From\nAuthenticode-Signer\nAuthenticode-Subject\nOpenPGP-Key\n'
  sed -n 's/^buildinfo_fields //p' "$names" | tr ' ' '\n' >declared
  expect_same declared fields
  local name
  for name in program readme buildinfo; do
    expect "release/names.txt's $name is not in the zip" \
      test -f "$folder/$(sed -n "s/^$name //p" "$names")"
  done
  expect "release/names.txt's checksum is not beside the zip" test -f \
    "zip/$PACKAGE.zip$(sed -n 's/^checksum_suffix //p' "$names")"
}

# expect_tools BUILDINFO: it names the build type and each tool that made
# test.exe as the tool itself gives its version, with its Debian package.
expect_tools() {
  tr -d '\r' <"$1" >buildinfo
  local line package
  package=$(dpkg-query -W -f='${Package} ${Version}' \
    "$(dpkg-query -S "$(realpath "$COMPILER")" | cut -d: -f1)")
  for line in "Build-Type: $BUILD_TYPE" \
    "CMake: $("$CMAKE" --version | sed -n '1s/^cmake version //p') (Debian package cmake " \
    "Compiler: $("$COMPILER" --version | head -n 1) (Debian package $package)" \
    "Binutils: $("$LINKER" --version | head -n 1) (Debian package " \
    "MinGW-w64: runtime "; do
    expect "BUILDINFO.txt has no line that begins '$line': $(cat buildinfo)" \
      grep -q "^$(printf '%s' "$line" | sed 's/[][\.*^$/]/\\&/g')" buildinfo
  done
}

# The time a release gives its entries when it has no commit to take it
# from: the earliest the zip holds, 1980-01-01 12:01:00 UTC.
earliest_zip_time=315576060

# source_commit: the tested build's commit, its tree and the time its
# release gives its entries, in commit, tree and time.
source_commit() {
  commit=none tree="not a git checkout" time=$earliest_zip_time
  if [ "$(git -C "$SOURCE_DIR" rev-parse --show-toplevel 2>/dev/null)" = \
    "$(cd "$SOURCE_DIR" && pwd -P)" ]; then
    commit=$(git -C "$SOURCE_DIR" rev-parse HEAD)
    time=$(git -C "$SOURCE_DIR" log -1 --format=%ct)
    tree="as committed"
    [ -z "$(git -C "$SOURCE_DIR" --no-optional-locks status --porcelain)" ] ||
      tree="with changes not committed"
  fi
}

# field FOLDER NAME: the value of the field NAME of BUILDINFO.txt in FOLDER.
field() {
  grep -qE "^buildinfo_fields (.* )?$2( |\$)" "$SOURCE_DIR/release/names.txt" ||
    fail "BUILDINFO.txt has no field $2 in release/names.txt"
  tr -d '\r' <"$1/BUILDINFO.txt" | sed -n "s/^$2: //p" | head -n 1
}

# expect_field FOLDER NAME VALUE: BUILDINFO.txt in FOLDER has the field NAME
# with the value VALUE.
expect_field() {
  expect "BUILDINFO.txt does not say '$2: $3': $(cat "$1/BUILDINFO.txt")" \
    [ "$(field "$1" "$2")" = "$3" ]
}

# expect_buildinfo FOLDER COMMIT TREE TIME: BUILDINFO.txt in FOLDER names
# the commit COMMIT and the tree TREE, and gives TIME, and every entry there
# has that time.
expect_buildinfo() {
  local folder=$1 time=$4 entry
  expect_field "$folder" Commit "$2"
  expect_field "$folder" Tree "$3"
  expect_field "$folder" Entries-Time "$time"
  for entry in "$folder"/*; do
    expect "$entry has the time $(stat -c %Y "$entry"), expected $time" \
      [ "$(stat -c %Y "$entry")" = "$time" ]
  done
}

# With the address of the source set, as the publisher sets it, README.txt
# gives it as it was given, byte for byte, where it says where the source is
# and in the command that clones it: what a shell or CMake would read as
# code in it too. One with a line break is refused at the configure, naming
# it.
# shellcheck disable=SC2016,SC2034 # the addresses are to hold the $
{
  source_address__plain=("https://example.org/the test's source.git")
  source_address__cmake_and_shell_code=('https://example.invalid/a;b/$ENV{HOME}/${x}/"q"/back\slash/@zip@')
  source_address__line_break=($'https://example.invalid/a\nb')
}
case_source_address() {
  local -n row=source_address__$1
  local address=${row[0]}
  copy_source source
  if [[ $address == *$'\n'* ]]; then
    expect "an address with a line break was taken" \
      not "$CMAKE" -S source -B build -G "$GENERATOR" \
      -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DBUILD_TESTING=OFF \
      -DRELEASE_SOURCE_ADDRESS="$address" >build.log 2>&1
    expect "the configure did not say why: $(cat build.log)" \
      grep -qF "RELEASE_SOURCE_ADDRESS holds a line break" build.log
    return
  fi
  second_build source build -DRELEASE_SOURCE_ADDRESS="$address"
  make_zip build zip
  unpack zip
  tr -d '\r' <"zip/unpacked/$PACKAGE/README.txt" >readme
  local said
  for said in "Its source is at $address" "git clone $address source"; do
    expect "README.txt does not say: $said: $(cat readme)" grep -qxF -- "$said" \
      <(sed 's/^ *//' readme)
  done
}

# The source as an export gives it, with no .git: its release, signed with
# keys made today, names no commit, gives its entries the earliest time a
# zip holds, and its test.exe's signature checks out.
case_signed_from_export() {
  make_keys
  copy_source export --exclude=./.git
  second_build export build
  make_zip build zip "${signing[@]}"
  unpack zip
  local folder=zip/unpacked/$PACKAGE
  expect_buildinfo "$folder" none "not a git checkout" "$earliest_zip_time"
  osslsigncode verify -CAfile cert.pem -in "$folder/test.exe" >verified 2>&1
  expect "osslsigncode does not verify the signed test.exe: $(cat verified)" \
    grep -qx 'Succeeded' verified
}

# The keys are tried before the suite runs: the release workflow, given a
# key that cannot sign, stops at its keys' step, before any case, saying
# why, with no word from CPack and no zip; good keys pass that check.
case_keys_checked_first() {
  make_keys
  local status=0
  env "${signing[@]}" "$CMAKE" -DPROGRAM="$PROGRAM" -DSCRATCH="$work/keys" \
    -P "$SOURCE_DIR/release/keys.cmake" >keys-check.log 2>&1 || status=$?
  expect_status "$status" 0
  expect "the keys' check did not say the keys can sign: $(cat keys-check.log)" \
    grep -qF "The keys can sign: SIGN_PKCS12 signs test.exe; SIGN_GPG_KEY signs the checksum." keys-check.log
  expect "the keys' check left its folder" [ ! -e keys ]

  copy_source source
  printf 'another password\n' >password
  status=0
  (cd source && env "${signing[@]}" "$CMAKE" --workflow --preset windows-x64-release) \
    >workflow.log 2>&1 || status=$?
  expect "the workflow went on with a key that cannot sign: $(cat workflow.log)" \
    [ "$status" -ne 0 ]
  expect "the workflow did not say why: $(cat workflow.log)" \
    grep -qF "cannot be opened with the password in $work/password" \
    <(tr -s ' \n' ' ' <workflow.log)
  expect "a case ran before the keys were tried: $(cat workflow.log)" \
    not grep -qE 'Test +#[0-9]+: (windows|wine|release)\.' workflow.log
  expect "CPack spoke after the refusal: $(cat workflow.log)" \
    not grep -qF "CPack Error" workflow.log
  expect_no_release source/build/windows-x64
}

# An install is the program and a README.txt that speaks of nothing that a
# release alone has.
case_installed() {
  "$CMAKE" --install "$BUILD_DIR" --prefix "$work/installed" >install.log 2>&1 ||
    fail "install: $(cat install.log)"
  (cd installed && LC_ALL=C ls -A) >files
  expect_bytes files "README.txt\ntest.exe\n"
  expect "the installed test.exe is not the one the suite tested" \
    cmp -s "$PROGRAM" installed/test.exe
  expect "the installed README.txt speaks of what only a release has" \
    not grep -qiE 'BUILDINFO|sha256|signature|zip' installed/README.txt
}

# make_checkout FOLDER: a git checkout of the source of its own, with one
# commit at a time of its own; commit and commit_time give them.
make_checkout() {
  copy_source "$1" --exclude=./.git
  commit_time=${2:-1600000000}
  git -C "$1" init -q
  git -C "$1" add -A
  GIT_AUTHOR_DATE="@$commit_time +0000" GIT_COMMITTER_DATE="@$commit_time +0000" \
    git -C "$1" -c user.name=Packager -c user.email=packager@example.org \
    commit -q -m "The source" || fail "git commit failed"
  commit=$(git -C "$1" rev-parse HEAD)
}

# BUILDINFO.txt in each way that a packager may build: a change not
# committed, an export of the source inside another checkout, a time given,
# a commit older than a zip can date, and no git to read the checkout with.
case_buildinfo() {
  local commit commit_time
  "buildinfo__$1"
}
buildinfo__changes_not_committed() {
  make_checkout source
  echo "a change" >source/NOTES
  second_build source build
  make_zip build zip
  unpack zip
  expect_buildinfo "zip/unpacked/$PACKAGE" "$commit" \
    "with changes not committed" "$commit_time"
}
buildinfo__export_inside_checkout() {
  make_checkout outer
  copy_source outer/source --exclude=./.git
  second_build outer/source build
  make_zip build zip
  unpack zip
  expect_buildinfo "zip/unpacked/$PACKAGE" none "not a git checkout" \
    "$earliest_zip_time"
}
buildinfo__source_date_epoch() {
  make_checkout source
  second_build source build
  make_zip build zip SOURCE_DATE_EPOCH=1700000000
  unpack zip
  expect_buildinfo "zip/unpacked/$PACKAGE" "$commit" "as committed" 1700000000
}
# A commit older than a zip's entries can hold: no release, and the
# message says how to give the entries a time.
buildinfo__commit_before_1980() {
  make_checkout source 126230400
  second_build source build
  expect "a release was made of a commit of 1974" not pack build zip
  tr -s '\n ' '  ' <zip.log >said
  expect "cpack did not name the commit's time: $(cat zip.log)" grep -qF \
    "the commit's time is 126230400, and a zip's entries hold times from 1980-01-01 12:01:00" said
  expect "cpack did not say how to give another time: $(cat zip.log)" \
    grep -qF "Set SOURCE_DATE_EPOCH to a time in between." said
  expect_no_release zip
}
buildinfo__no_git() {
  make_checkout source
  second_build source build -DCMAKE_DISABLE_FIND_PACKAGE_Git=ON
  make_zip build zip
  unpack zip
  expect_buildinfo "zip/unpacked/$PACKAGE" none "no git found to read it" \
    "$earliest_zip_time"
}

# SOURCE_DATE_EPOCH at the edges of what the zip's entries hold: a time
# they hold gives BUILDINFO.txt and every entry that one time; any other
# value stops the release, naming the variable and leaving no zip.
# shellcheck disable=SC2034
{
  entries_time__earliest=("$earliest_zip_time" "1980-01-01 12:01:00 UTC")
  entries_time__latest=(4294967295 "2106-02-07 06:28:15 UTC")
  entries_time__zero=(0 "")
  entries_time__before_1980=(315532799 "")
  entries_time__before_the_earliest=(315576059 "")
  entries_time__past_the_latest=(4294967296 "")
  entries_time__year_2107=(4354819198 "")
  entries_time__negative=(-1 "")
  entries_time__not_a_number=(tomorrow "")
  entries_time__fraction=(1700000000.5 "")
}
case_entries_time() {
  local -n row=entries_time__$1
  local epoch=${row[0]} shown=${row[1]}
  if [ -n "$shown" ]; then
    make_zip "$BUILD_DIR" zip "SOURCE_DATE_EPOCH=$epoch"
    unpack zip
    local folder=zip/unpacked/$PACKAGE
    expect_field "$folder" Entries-Time "$epoch"
    expect_field "$folder" Entries-Time-UTC "${shown% UTC}"
    expect_field "$folder" Entries-Time-From SOURCE_DATE_EPOCH
    local entry
    for entry in "$folder"/*; do
      expect "$entry has the time $(stat -c %Y "$entry"), expected $epoch" \
        [ "$(stat -c %Y "$entry")" = "$epoch" ]
    done
  else
    expect "a release was made with SOURCE_DATE_EPOCH=$epoch" \
      not pack "$BUILD_DIR" zip "SOURCE_DATE_EPOCH=$epoch"
    expect "cpack did not name SOURCE_DATE_EPOCH and its value: $(cat zip.log)" \
      grep -qE "SOURCE_DATE_EPOCH is \"?$epoch\"?," zip.log
    expect_no_release zip
  fi
}

# Packaging takes only a test.exe that every case of the exe passed, on
# these very bytes, as CTest lists them: one case's verdict missing, or
# given to other bytes, and there is no release. The tested build is a copy
# of this one's list of tests and its verdicts.
case_untested() {
  local -n row=untested__$1
  local file=${row[0]} break=${row[1]} build
  build=$(cd "$BUILD_DIR" && pwd)
  mkdir -p "suite/$VERDICTS"
  # Not into the Wine prefixes, which other cases make and remove meanwhile.
  (cd "$build" && find . \( -name 'wine-prefix*' -o -path ./tests/scratch \) \
    -prune -o -name CTestTestfile.cmake -exec cp --parents {} "$work/suite" \;) ||
    fail "cannot copy the tests' list"
  cp -r "$build/$VERDICTS/." "suite/$VERDICTS/"
  tested "$work/suite" >tested.log 2>&1 ||
    fail "the copy of the tested build is not taken for one: $(cat tested.log)"
  local case
  case=$("$CTEST" --test-dir "$build" -N -L '^exe$' -FA '.*' |
    sed -n "s/^ *Test *#[0-9]*: \($file\..*\)/\1/p" | head -n 1)
  [ -n "$case" ] || fail "no case of the exe is named $file.*"
  case $break in
    no_verdict) rm "suite/$VERDICTS/$case" ;;
    other_bytes) echo 0000 >"suite/$VERDICTS/$case" ;;
  esac
  expect "a release was made of an exe the suite did not pass" \
    not pack "$BUILD_DIR" zip -- -D "CPACK_RELEASE_TESTED_BUILD=$work/suite"
  expect "the refusal does not name $case: $(cat zip.log)" \
    grep -qF "$case" zip.log
  expect_no_release zip
}
# shellcheck disable=SC2034
{
  untested__windows_no_verdict=(windows no_verdict)
  untested__windows_other_bytes=(windows other_bytes)
  untested__wine_no_verdict=(wine no_verdict)
}

# expect_modes FOLDER: the zip in FOLDER holds test.exe as a program that
# anyone may run, and its texts as files anyone may read, in the order of
# their names.
expect_modes() {
  "$CMAKE" -E tar tvf "$1/$PACKAGE.zip" | awk '{ print $1, $NF }' >modes
  expect_bytes modes "-rw-r--r-- $PACKAGE/BUILDINFO.txt
-rw-r--r-- $PACKAGE/README.txt
-rwxr-xr-x $PACKAGE/test.exe\n"
}

# expect_no_release FOLDER: nothing of a release in FOLDER.
expect_no_release() {
  expect "a release was left: $(compgen -G "$1/$PACKAGE.zip*")" \
    not compgen -G "$1/$PACKAGE.zip*"
}

# Signed with the publisher's keys: the zip's test.exe carries an
# Authenticode signature that checks out against the certificate, and runs
# under Wine like the unsigned one; without it, it is the tested test.exe.
# The checksum file has an OpenPGP signature beside it that gpg accepts. No
# secret reaches the release or the build tree.
case_signed() {
  make_keys
  record_tools osslsigncode openssl gpg
  make_zip "$BUILD_DIR" zip "${signing[@]}" "${recording[@]}"
  expect "the release did not run the recording stand-ins: $(cat commands)" \
    grep -q '^osslsigncode sign ' commands
  expect "a command line of the release holds the password: $(grep -F 'throwaway password' commands)" \
    not grep -qF "throwaway password" commands
  expect_modes zip
  expect "the checksum's signature is not ASCII-armoured" \
    [ "$(head -n 1 "zip/$PACKAGE.zip.sha256.asc")" = "-----BEGIN PGP SIGNATURE-----" ]
  expect "the checksum file does not check out" \
    env -C zip sha256sum --check --strict --quiet "$PACKAGE.zip.sha256"
  expect "gpg does not accept the checksum's signature: $(cat zip.log)" \
    gpg --batch --verify "zip/$PACKAGE.zip.sha256.asc" "zip/$PACKAGE.zip.sha256"
  unpack zip
  local folder=zip/unpacked/$PACKAGE
  osslsigncode verify -CAfile cert.pem -in "$folder/test.exe" >verified 2>&1
  expect "osslsigncode does not verify the signed test.exe: $(cat verified)" \
    grep -qx 'Succeeded' verified
  expect "the signature's digest is not SHA-256: $(cat verified)" \
    grep -qx 'Message digest algorithm  : SHA256' verified
  local commit tree time signing_time
  source_commit
  signing_time=$(LC_ALL=C date -u -d "@$time" '+%b %e %H:%M:%S %Y GMT')
  expect "the signing time is not the entries' time, $signing_time: $(cat verified)" \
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
    grep -qF "gpg --verify $PACKAGE.zip.sha256.asc $PACKAGE.zip.sha256" readme
  expect "README.txt does not speak of the Authenticode signature" \
    grep -qF "Digital Signatures" readme
  expect "BUILDINFO.txt does not name the signing tool" \
    grep -q "^Authenticode-Signer: osslsigncode " "$folder/BUILDINFO.txt"
  expect_field "$folder" Authenticode-Subject "/CN=Test signer signer"
  expect_field "$folder" OpenPGP-Key "$gpg_key"
  local said
  for said in "/CN=Test signer signer" "$gpg_key"; do
    expect "README.txt does not name $said: $(cat readme)" \
      grep -qxF "    $said" readme
  done
  expect "the password reached the release or the build tree" \
    not grep -rqF "throwaway password" zip "$BUILD_DIR"
}

# record_tools TOOL...: stand-ins for the TOOLs in ./recorded, which write
# each command line into ./commands and run the tool; recording holds the
# variables that put them first on PATH.
record_tools() {
  local tool
  mkdir recorded
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
    cat >"recorded/$tool" <<'EOF'
#!/bin/sh
tool=${0##*/}
printf '%s\n' "$tool $*" >>"$RECORDED_COMMANDS"
PATH=$RECORDED_PATH exec "$tool" "$@"
EOF
    chmod +x "recorded/$tool"
  done
  : >commands
  recording=("RECORDED_COMMANDS=$work/commands" "RECORDED_PATH=$PATH"
    "PATH=$work/recorded:$PATH")
}

# A key that cannot sign stops the release, with a line naming the problem,
# and leaves nothing of a release: never an unsigned zip when signing was
# asked for.
case_bad_key() {
  make_keys
  local problem
  "bad_key__$1"
  # What an earlier release left there goes too.
  mkdir zip
  touch "zip/$PACKAGE.zip" "zip/$PACKAGE.zip.sha256" "zip/$PACKAGE.zip.sha256.asc"
  expect "a release was made with a bad key" \
    not pack "$BUILD_DIR" zip "${signing[@]}"
  expect "cpack did not say: $problem: $(cat zip.log)" \
    grep -qF "$problem" <(tr -s ' \n' ' ' <zip.log)
  expect_no_release zip

  # The same refusal from the keys' check that comes before the suite.
  local status=0
  env "${signing[@]}" "$CMAKE" -DPROGRAM="$PROGRAM" -DSCRATCH="$work/keys" \
    -P "$SOURCE_DIR/release/keys.cmake" >keys-check.log 2>&1 || status=$?
  expect "the keys' check passed a bad key: $(cat keys-check.log)" \
    [ "$status" -ne 0 ]
  expect "the keys' check did not say: $problem: $(cat keys-check.log)" \
    grep -qF "$problem" <(tr -s ' \n' ' ' <keys-check.log)
}
bad_key__missing_pkcs12() {
  signing[0]="SIGN_PKCS12=$work/none.p12"
  problem="SIGN_PKCS12 names $work/none.p12, and there is no such file"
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

bad_key__gpg_key_not_in_keyring() {
  signing[2]="SIGN_GPG_KEY=0000000000000000000000000000000000000000"
  problem="is not in this user's GnuPG keyring"
}

bad_key__gpg_key_expired() {
  gpg --batch --faked-system-time 20200101T000000 --passphrase '' \
    --quick-generate-key 'Old signer <old@example.org>' rsa2048 sign 1d \
    >>keys.log 2>&1 || fail "gpg: $(cat keys.log)"
  local old_key
  old_key=$(gpg --batch --list-secret-keys --with-colons old@example.org |
    awk -F: '$1 == "fpr" { print $10; exit }')
  signing[2]="SIGN_GPG_KEY=$old_key"
  problem="(SIGN_GPG_KEY) cannot sign"
}

bad_key__gpg_key_with_passphrase() {
  gpg --batch --pinentry-mode loopback --passphrase 'a passphrase' \
    --quick-generate-key 'Locked signer <locked@example.org>' rsa2048 \
    sign never >>keys.log 2>&1 || fail "gpg: $(cat keys.log)"
  local locked_key
  locked_key=$(gpg --batch --list-secret-keys --with-colons locked@example.org |
    awk -F: '$1 == "fpr" { print $10; exit }')
  signing[2]="SIGN_GPG_KEY=$locked_key"
  problem="(SIGN_GPG_KEY) has a passphrase"
}

# A disk that fills while the release is made: packaging fails, says that
# the disk is full, and leaves nothing of a release, neither a cut zip nor a
# checksum or signature of one. The disk is a small one of the case's own
# (a tmpfs in a user namespace): in one variant with room for CPack's work
# but not for the zip's copy beside it, in the other not even for the
# signed test.exe beside the unsigned one.
# shellcheck disable=SC2034
{
  full_disk__while_the_zip_is_put_in_place=(checksum)
  full_disk__while_test_exe_is_signed=(all)
}
case_full_disk() {
  local -n signed=full_disk__$1
  make_keys
  [ "${signed[0]}" = all ] || signing=("${signing[2]}")
  make_zip "$BUILD_DIR" sized "${signing[@]}"
  local work_kb zip_kb exe_kb size_kb
  work_kb=$(du -sk sized/_CPack_Packages | cut -f1)
  zip_kb=$(du -k "sized/$PACKAGE.zip" | cut -f1)
  exe_kb=$(du -k "$PROGRAM" | cut -f1)
  if [ "${signed[0]}" = all ]; then
    size_kb=$((exe_kb * 3 / 2))
  else
    size_kb=$((work_kb + zip_kb / 2))
  fi
  mkdir disk
  # shellcheck disable=SC2016 # expanded by that sh, from its arguments
  unshare --user --map-root-user --mount sh -c '
    cd "$1" && mount -t tmpfs -o "size=$2k" tmpfs disk || exit
    shift 2
    env "$@" >zip.log 2>&1
    echo $? >status
    ls -A disk/zip >left 2>/dev/null || :' sh \
    "$work" "$size_kb" "${signing[@]}" \
    "$CPACK" --config "$BUILD_DIR/CPackConfig.cmake" -B "$work/disk/zip" \
    2>unshare.log || :
  [ -s status ] || fail "no small disk of the case's own: $(cat unshare.log)"
  expect "packaging did not fail on a full disk: $(cat zip.log)" \
    [ "$(cat status)" != 0 ]
  expect "packaging did not say that the disk is full: $(cat zip.log)" \
    grep -qF "is full" <(tr -s ' \n' ' ' <zip.log)
  expect "a release was left on the full disk: $(cat left)" \
    not grep -qF "$PACKAGE.zip" left
}

# On a disk of any size, packaging either makes the whole release or fails
# saying that the disk is full, leaving nothing of a release: sizes from
# less than test.exe to more than the release needs, a disk of its own each
# (tmpfs, in a user namespace), signed with Authenticode, so that a write
# runs out of room at every step in turn: CPack's copy of the files, the
# signed test.exe, the zip, and its copy beside it.
case_full_disk_at_every_size() {
  make_keys
  signing=("${signing[@]:0:2}")
  local exe_kb sizes=() size
  exe_kb=$(du -k "$PROGRAM" | cut -f1)
  for ((size = 128; size <= exe_kb * 4; size += 128)); do
    sizes+=("$size")
  done
  # shellcheck disable=SC2016 # expanded by that sh, from its arguments
  unshare --user --map-root-user --mount sh -c '
    cd "$1" || exit
    cpack=$2
    config=$3
    sizes=$4
    shift 4
    for size in $sizes; do
      mkdir "disk.$size"
      mount -t tmpfs -o "size=${size}k" tmpfs "disk.$size" || exit
      (env "$@" "$cpack" --config "$config" -B "$PWD/disk.$size/zip"         >"zip.$size.log" 2>&1; echo $? >"status.$size"
        ls -A "disk.$size/zip" >"left.$size" 2>/dev/null || :
        (cd "disk.$size/zip" 2>/dev/null &&
          sha256sum --check --strict --quiet ./*.sha256) >"whole.$size" 2>&1 ||
          echo no >>"whole.$size") &
    done
    wait' sh "$work" "$CPACK" "$BUILD_DIR/CPackConfig.cmake" \
    "${sizes[*]}" "${signing[@]}" 2>unshare.log || :
  local made=0 refused=0
  for size in "${sizes[@]}"; do
    [ -s "status.$size" ] || fail "no small disk of the case's own: $(cat unshare.log)"
    if [ "$(cat "status.$size")" = 0 ]; then
      made=$((made + 1))
      expect "with ${size} kB the release was made, but not whole: $(cat "left.$size" "whole.$size")" \
        [ ! -s "whole.$size" ]
    else
      refused=$((refused + 1))
      expect "with ${size} kB packaging failed without saying that the disk is full: $(cat "zip.$size.log")" \
        grep -qF "is full" <(tr -s ' \n' ' ' <"zip.$size.log")
      expect "with ${size} kB a release was left: $(cat "left.$size")" \
        not grep -qF "$PACKAGE.zip" "left.$size"
    fi
  done
  expect "no size made a release ($refused refused)" [ "$made" -gt 0 ]
  expect "no size was too small ($made made)" [ "$refused" -gt 0 ]
}

# Building test.exe anew takes away the release beside the old one: the zip,
# its checksum and the checksum's signature.
case_rebuilt() {
  make_keys
  copy_source source
  second_build source tree
  make_zip tree tree "${signing[@]}"
  expect "no checksum signature to take away" [ -f "tree/$PACKAGE.zip.sha256.asc" ]
  touch source/test.cpp
  "$CMAKE" --build tree >>build.log 2>&1 || fail "build: $(cat build.log)"
  expect_no_release tree
}

# A second build of the same source, in another folder and later, gives the
# same test.exe and, made in another time zone or by another user, the same
# zip, signed or not.
# The folder's name has what a shell or a resource compiler might take
# apart; the copy keeps the git checkout, whose commit the zip names.
case_reproducible() {
  local elsewhere="$work/an other's \$place, ü"
  copy_source "$elsewhere/source"
  second_build "$elsewhere/source" "$elsewhere/build"
  local first second
  first=$(sha256sum <"$PROGRAM")
  second=$(sha256sum <"$elsewhere/build/bin/test.exe")
  expect "the two builds differ: $first, $second" [ "$first" = "$second" ]

  make_zip "$BUILD_DIR" here TZ=Pacific/Auckland
  make_zip "$elsewhere/build" there TZ=America/Los_Angeles
  expect "the two builds' zips differ" \
    cmp "here/$PACKAGE.zip" "there/$PACKAGE.zip"

  # Packed by another user and group, as a user namespace gives them. Where
  # the machine refuses those (a container's seccomp profile may), the
  # entries are seen to name no owner.
  if unshare --user true 2>/dev/null; then
    unshare --user --map-user=54321 --map-group=54321 \
      "$CPACK" --config "$BUILD_DIR/CPackConfig.cmake" -B "$work/other-user" \
      >other-user.log 2>&1 || fail "cpack as another user: $(cat other-user.log)"
    expect "another user's zip differs" \
      cmp "here/$PACKAGE.zip" "other-user/$PACKAGE.zip"
  else
    "$CMAKE" -E tar tvf "here/$PACKAGE.zip" | awk '{ print $3, $4 }' | sort -u >owners
    expect_bytes owners '0 0\n'
  fi

  make_keys
  make_zip "$BUILD_DIR" signed-here TZ=Pacific/Auckland "${signing[@]}"
  make_zip "$elsewhere/build" signed-there TZ=America/Los_Angeles "${signing[@]}"
  expect "the two builds' signed zips differ" \
    cmp "signed-here/$PACKAGE.zip" "signed-there/$PACKAGE.zip"
}

# repack FOLDER: the release in FOLDER made again from its unpacked files,
# with a checksum that matches, as someone who changed a file would make it.
repack() {
  rm -f "$1/$PACKAGE.zip"
  (cd "$1/unpacked" && "$CMAKE" -E tar cf "../$PACKAGE.zip" --format=zip \
    "$PACKAGE") || fail "cannot make the zip again"
  (cd "$1" && sha256sum "$PACKAGE.zip" >"$PACKAGE.zip.sha256")
}

# verify [ARG...]: scripts/verify-release on the release in ./zip (or the
# zip ZIP names), taking the commit from ./source, with its output in ./out
# and its status in status. Its scratch folder must be gone after.
verify() {
  status=0
  "$SOURCE_DIR/scripts/verify-release" --source "$work/source" "$@" \
    -- "${ZIP:-$work/zip/$PACKAGE.zip}" >out 2>&1 </dev/null || status=$?
  expect "verify-release left its scratch folder: $(ls -A "${TMPDIR:-/tmp}")" \
    not compgen -G "${TMPDIR:-/tmp}/verify-release.*"
}

# receiver_keyring: a GnuPG home of the receiver's own, which holds the
# publisher's public key, not certified by the receiver; the receiver's
# variables in receiver.
receiver_keyring() {
  mkdir -m 700 "$work/receiver"
  gpg --batch --export "$gpg_key" >publisher.gpg
  GNUPGHOME=$work/receiver gpg --batch --import publisher.gpg 2>/dev/null ||
    fail "gpg could not import the publisher's key"
  receiver=("GNUPGHOME=$work/receiver")
}

# another_openpgp_key NAME [GPG OPTION...]: a second key in the publisher's
# keyring, in other_key.
another_openpgp_key() {
  gpg --batch --passphrase '' "${@:2}" --quick-generate-key \
    "$1 <$1@example.org>" rsa2048 sign "${expiry:-never}" >>keys.log 2>&1 ||
    fail "gpg: $(cat keys.log)"
  other_key=$(gpg --batch --list-keys --with-colons "$1@example.org" |
    awk -F: '$1 == "fpr" { print $10; exit }')
}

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
        --output "zip/$PACKAGE.zip.sha256.asc" "zip/$PACKAGE.zip.sha256" 2>/dev/null ||
        fail "gpg could not sign" ;;
    *)
      make_keys
      make_zip build zip "${signing[@]}" ;;
  esac
  [ -z "${gpg_key-}" ] || gpg --batch --armor --export "$gpg_key" >publisher.asc
  named=("${named[@]/GPG_KEY/${gpg_key-}}")
  local folder=zip/unpacked/$PACKAGE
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
      hash=$(cut -d' ' -f1 "zip/$PACKAGE.zip.sha256")
      printf '%s  %s\n' "$(tr 0-9a-f 1-9a-f0 <<<"$hash")" "$PACKAGE.zip" \
        >"zip/$PACKAGE.zip.sha256" ;;
    checksum_of_another_name)
      printf '%s  %s\n' "$(sha256sum <"zip/$PACKAGE.zip" | cut -d' ' -f1)" \
        "other.zip" >"zip/$PACKAGE.zip.sha256" ;;
    signature_of_other_bytes)
      echo "other bytes" >other
      gpg --batch --yes --armor --detach-sign --local-user "$gpg_key" \
        --output "zip/$PACKAGE.zip.sha256.asc" other 2>/dev/null ||
        fail "gpg could not sign" ;;
    signature_stripped)
      rm "zip/$PACKAGE.zip.sha256.asc" ;;
    signed_by_another_key)
      local other_key
      another_openpgp_key other
      gpg --batch --yes --armor --detach-sign --local-user "$other_key" \
        --output "zip/$PACKAGE.zip.sha256.asc" "zip/$PACKAGE.zip.sha256" 2>/dev/null ||
        fail "gpg could not sign" ;;
    key_not_certified)
      receiver_keyring ;;
    key_not_held)
      mkdir -m 700 "$work/receiver"
      receiver=("GNUPGHOME=$work/receiver") ;;
    renamed_by_a_browser)
      mv "zip/$PACKAGE.zip" "zip/$PACKAGE (1).zip"
      local ZIP="$work/zip/$PACKAGE (1).zip" ;;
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
      echo "not a zip" >"zip/$PACKAGE.zip" ;;
  esac
  if [ ${#receiver[@]} -gt 0 ]; then
    local -x "${receiver[@]}"
  fi
  verify "${named[@]}"
  local said=${row[1]/COMMIT/$commit}
  said=${said//FINGERPRINT/${gpg_key-}}
  said=${said//PACKAGE/$PACKAGE}
  expect "verify-release ended with status $status, expected ${row[0]}: $(cat out)" \
    [ "$status" -eq "${row[0]}" ]
  expect "verify-release did not say: $said: $(cat out)" \
    grep -qF -- "$said" out
}

# zip_of OUT ENTRY...: a zip made by hand, as a stranger may make one, of
# entries each NAME=FILE (the bytes of FILE, stored), NAME@FILE (deflated)
# or NAME->TARGET (a symbolic link).
zip_of() {
  local out=$1 entry name method mode count=0 offset=0
  shift
  le16() { printf '%b' "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
  le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
  : >"$out"
  : >central
  for entry in "$@"; do
    mode=$((0100644)) method=0
    case $entry in
      *'->'*) name=${entry%%->*}; printf '%s' "${entry#*->}" >entry.data
        mode=$((0120777)) ;;
      *=*) name=${entry%%=*}; cp "${entry#*=}" entry.data ;;
      *@*) name=${entry%%@*}; cp "${entry#*@}" entry.data; method=8 ;;
    esac
    gzip -n -1 -c entry.data >entry.gz
    local crc size stored
    crc=$(tail -c 8 entry.gz | head -c 4 | od -An -tu4 | tr -d ' ')
    size=$(stat -c %s entry.data)
    if [ "$method" = 8 ]; then
      head -c -8 entry.gz | tail -c +11 >entry.data
    fi
    stored=$(stat -c %s entry.data)
    {
      le32 0x04034b50; le16 20; le16 0; le16 "$method"; le16 0; le16 33
      le32 "$crc"; le32 "$stored"; le32 "$size"; le16 ${#name}; le16 0
      printf '%s' "$name"; cat entry.data
    } >>"$out"
    {
      le32 0x02014b50; le16 $((0x031e)); le16 20; le16 0; le16 "$method"
      le16 0; le16 33; le32 "$crc"; le32 "$stored"; le32 "$size"
      le16 ${#name}; le16 0; le16 0; le16 0; le16 0; le32 $((mode << 16))
      le32 "$offset"; printf '%s' "$name"
    } >>central
    offset=$(stat -c %s "$out")
    count=$((count + 1))
  done
  local central_size
  central_size=$(stat -c %s central)
  cat central >>"$out"
  { le32 0x06054b50; le16 0; le16 0; le16 "$count"; le16 "$count"
    le32 "$central_size"; le32 "$offset"; le16 0; } >>"$out"
  rm -f central entry.data entry.gz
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
  local said=${row[0]//PACKAGE/$PACKAGE}
  said=${said//WORK/$work}
  mkdir outside
  echo "the receiver's own" >outside/planted
  cp "$PROGRAM" test.exe
  printf 'Format: 1\r\nRelease: %s\r\nCommit: none\r\n' "$PACKAGE" >BUILDINFO.txt
  printf 'A README.\r\n' >README.txt
  local genuine=("$PACKAGE/test.exe=test.exe" "$PACKAGE/README.txt=README.txt"
    "$PACKAGE/BUILDINFO.txt=BUILDINFO.txt") entries=()
  case $1 in
    leaves_the_folder) entries=("${genuine[@]}"
      "$PACKAGE/../../../../../../../..$work/outside/planted=README.txt") ;;
    absolute_path) entries=("$work/outside/planted=README.txt" "${genuine[@]}") ;;
    link_out_and_through_it) entries=("${genuine[@]}"
      "$PACKAGE/outside->$work/outside" "$PACKAGE/outside/planted=README.txt") ;;
    program_a_link) entries=("$PACKAGE/test.exe->$PROGRAM" "${genuine[@]:1}") ;;
    extra_entry) entries=("${genuine[@]}" "$PACKAGE/setup.bat=README.txt") ;;
    no_program) entries=("${genuine[@]:1}") ;;
    bomb) head -c 32M /dev/zero >zeros
      entries=("$PACKAGE/test.exe@zeros" "${genuine[@]:1}") ;;
    terminal_escapes)
      printf 'Format: 1\r\nRelease: %s\r\nCommit: \033]0;owned\007\033[2J%s\r\n' \
        "$PACKAGE" "$(head -c 60000 /dev/zero | tr '\0' 1)" >BUILDINFO.txt
      entries=("${genuine[@]}") ;;
  esac
  mkdir zip
  zip_of "zip/$PACKAGE.zip" "${entries[@]}"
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
