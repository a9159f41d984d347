# shellcheck shell=bash disable=SC2034 # the fixtures set their callers' variables
# What the release's cases share (release-packing.sh, release-signing.sh,
# release-verifying.sh): their start and end, and the fixtures they make
# releases, keys and zips with; sourced, not run. The cases run one per call
# (lib.sh says how), with the release's build described by:
#
#   PROGRAM the tested test.exe; CMAKE, CTEST, COMPILER, LINKER,
#   SOURCE_DIR, TOOLCHAIN_FILE, GENERATOR, BUILD_TYPE and BUILD_DIR its
#   build; RELEASE_NAME the zip's name (less .zip) and VERSION the
#   project's version; VERDICTS the folder of the build tree
#   that holds the cases' verdicts and TESTED the script that reads them;
#   RELEASE_FIXTURE the folder of what the cases share, which
#   release-fixture.sh makes before them. WINE_COMMAND runs a program in the
#   case's own Wine, WINEPREFIX, where the case has one.
#
# Every key here is a throwaway, made for the run by release-fixture.sh or
# by the case in its own folder; each case has a copy of its own, and a
# GnuPG home of its own too.
# shellcheck source=lib.sh
source "${BASH_SOURCE[0]%/*}/lib.sh"
# newest_format and read_format_file, the Format's one reader in bash.
# shellcheck source=release/format.sh
source "${BASH_SOURCE[0]%/*}/../release/format.sh"

# The Python that scripts/install-deps installs, Debian's, where it is
# there: a version manager's shim first on PATH starts another program
# before Python, a tenth of a second each time, some twenty times a run.
# Isolated from the user's settings and their site's modules, which the
# tests' scripts, of the standard library alone, never use: the site's
# start took 17 ms of each zip's 42.
python=(python3 -I -S)
[ ! -x /usr/bin/python3 ] || python[0]=/usr/bin/python3

begin_case() {
  release_case_environment
  [ -f "$RELEASE_FIXTURE/made" ] ||
    fail "no fixture in $RELEASE_FIXTURE: the case release.fixture makes it, before the release's other cases"
}

# release_case_environment: what every case of the release starts from.
release_case_environment() {
  : "${PROGRAM:?}" "${CMAKE:?}" "${SOURCE_DIR:?}"
  : "${TOOLCHAIN_FILE:?}" "${GENERATOR:?}" "${BUILD_TYPE:?}" "${BUILD_DIR:?}"
  : "${RELEASE_NAME:?}" "${VERSION:?}" "${WINE_COMMAND:?}" "${RELEASE_FIXTURE:?}"
  : "${CTEST:?}" "${VERDICTS:?}" "${TESTED:?}"
  : "${COMPILER:?}" "${LINKER:?}"
  unset SOURCE_DATE_EPOCH SIGN_PKCS12 SIGN_PKCS12_PASSWORD_FILE SIGN_GPG_KEY \
    SIGN_TIMESTAMP_URL
  # The tested checkout may hold a developer's work not yet committed, and
  # the cases' copies of it too: their releases allow it, but for the case
  # of such a release's refusal.
  export RELEASE_ALLOW_CHANGES=1
  # The address that README.txt gives, as the tested build has it, whatever
  # it holds (an environment of CTest's would cut it at a ";").
  SOURCE_ADDRESS=$(sed -n 's/^RELEASE_SOURCE_ADDRESS:STRING=//p' "$BUILD_DIR/CMakeCache.txt")
  # Its sockets go where their paths stay short.
  export GNUPGHOME=${SOCKETS:-$work}/gnupg
  # The suite that passed the tested exe, for the release's gate: the
  # fixture's stand-in for the build's own.
  stand_in_suite=$RELEASE_FIXTURE/suite
  read_format
}

# copy_stand_in_suite FOLDER: the stand-in suite's list of tests and its
# verdicts, copied into FOLDER; not its Testing folder, where the other
# cases' CTest writes its log meanwhile.
copy_stand_in_suite() {
  mkdir "$1"
  (cd "$stand_in_suite" && tar cf - --exclude=./Testing .) | (cd "$1" && tar xf -) ||
    fail "cannot copy the stand-in suite"
}

# tested BUILD: whether the suite of the build tree BUILD passed the exe.
tested() {
  "$CMAKE" -DPROGRAM="$PROGRAM" -DTESTED_BUILD="$1" -DVERDICTS="$VERDICTS" \
    -DCTEST="$CTEST" -P "$TESTED"
}

# A case stopped before begin_case set its GnuPG home has none to end.
end_case() {
  if [ -n "${GNUPGHOME-}" ] && [ -d "$GNUPGHOME" ]; then
    end_gnupg_daemons "$GNUPGHOME"
    gpgconf --remove-socketdir 2>/dev/null
  fi
}

# pack BUILD FOLDER [VAR=VALUE...] [-- CMAKE_ARG...]: makes the release of
# the build tree BUILD into FOLDER, with the variables given in its
# environment and the -D arguments given, as the release workflow's last
# step does. Its output goes to FOLDER.log; its status is pack's. The
# tested build's own release is gated by the stand-in suite (second builds
# name it at their configure).
pack() {
  local build=$1 folder=$work/$2 variables=() gate=()
  shift 2
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
    variables+=("$1")
    shift
  done
  [ "$#" -eq 0 ] || shift
  [ "$build" != "$BUILD_DIR" ] || gate=(-DTESTED_BUILD="$stand_in_suite")
  mkdir -p "$folder"
  env "${variables[@]}" "$CMAKE" -DBUILD="$build" -DOUT="$folder" "${gate[@]}" \
    "$@" -P "$(release_script "$build")" >"$folder.log" 2>&1
}

# release_script BUILD: the script that makes a release, of the source that
# the build tree BUILD was configured from.
release_script() {
  local source
  source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt")
  printf '%s/release/make-release.cmake' "$source"
}

# make_zip BUILD FOLDER [VAR=VALUE...]: the same, which must succeed.
make_zip() {
  pack "$@" || fail "the release: $(cat "$work/$2.log")"
  [ -f "$work/$2/$RELEASE_NAME.zip" ] || fail "no $RELEASE_NAME.zip: $(cat "$work/$2.log")"
}

# unpack FOLDER: the zip in FOLDER, unpacked into FOLDER/unpacked.
unpack() {
  mkdir "$1/unpacked"
  (cd "$1/unpacked" && "$CMAKE" -E tar xf "../$RELEASE_NAME.zip")
}

# second_build SOURCE BUILD [OPTION...]: configures and builds SOURCE into
# BUILD as the tested build was, the source address too, with no tests of
# its own: its packaging takes the stand-in suite's verdicts, on the same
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
    -DBUILD_TESTING=OFF -DRELEASE_TESTED_BUILD="$stand_in_suite" \
    -DRELEASE_SOURCE_ADDRESS="$SOURCE_ADDRESS" "$@" \
    >>build.log 2>&1 || fail "configure: $(cat build.log)"
  "$CMAKE" --build "$build" >>build.log 2>&1 || fail "build: $(cat build.log)"
}

# The keys of the certificates that the cases make: elliptic-curve keys,
# made at once, where an RSA key takes a third of a second, or more, at
# random. The publisher's own are RSA keys, as most are (make_keys).
key_options=(-newkey ec -pkeyopt ec_paramgen_curve:P-256)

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
  if ! { openssl req -new "${key_options[@]}" -nodes -keyout "$name-key.pem" \
    -out "ca.$name/request" -subj "/CN=Test signer $name" &&
    openssl ca -batch -config "ca.$name/config" -selfsign -notext \
      -keyfile "$name-key.pem" -in "ca.$name/request" -out "$name-cert.pem" \
      "${from[@]}" -enddate "$until" -extensions usage &&
    openssl pkcs12 -export -inkey "$name-key.pem" -in "$name-cert.pem" \
      -out "$name.p12" -passout file:password; } >>keys.log 2>&1; then
    fail "openssl: $(cat keys.log)"
  fi
}

# authority NAME SUBJECT [ISSUER [USAGE]]: a throwaway certificate
# authority's key and certificate, valid from now, in NAME-key.pem and
# NAME-cert.pem: issued by the authority ISSUER, or by itself, and limited
# to the extended key USAGE where one is given.
authority() {
  local issued=(-signkey "$1-key.pem")
  [ -z "${3-}" ] || issued=(-CA "$3-cert.pem" -CAkey "$3-key.pem" -CAcreateserial)
  printf '%s\n' '[extensions]' 'basicConstraints = critical, CA:TRUE' \
    'keyUsage = critical, keyCertSign, cRLSign' \
    ${4:+"extendedKeyUsage = $4"} >"$1.ext"
  { openssl req -new "${key_options[@]}" -nodes -keyout "$1-key.pem" \
    -out "$1.csr" -subj "$2" &&
    openssl x509 -req -in "$1.csr" "${issued[@]}" -days 3650 \
      -extfile "$1.ext" -extensions extensions -out "$1-cert.pem"; } \
    >>keys.log 2>&1 || fail "openssl: $(cat keys.log)"
}

# issued_certificate NAME SUBJECT ISSUER [USAGE [DAYS]]: a certificate of
# SUBJECT and its key, issued by the authority ISSUER (ISSUER-cert.pem and
# ISSUER-key.pem), root or under the root (root-cert.pem), for the extended
# key USAGE (codeSigning unless given), valid DAYS from now (3650 unless
# given), with the key usage key_usage (digitalSignature unless set), and
# NAME.p12 that holds them with the chain up to the root, as a publisher's
# PKCS#12 holds it.
issued_certificate() {
  cat "$3-cert.pem" >"$1-authorities.pem"
  [ "$3" = root ] || cat root-cert.pem >>"$1-authorities.pem"
  printf '%s\n' '[extensions]' 'basicConstraints = CA:FALSE' \
    "keyUsage = ${key_usage:-digitalSignature}" "extendedKeyUsage = ${4:-codeSigning}" >"$1.ext"
  if ! { openssl req -new "${key_options[@]}" -nodes -keyout "$1-key.pem" \
    -out "$1.csr" -subj "$2" &&
    openssl x509 -req -in "$1.csr" -CA "$3-cert.pem" -CAkey "$3-key.pem" \
      -CAcreateserial -days "${5:-3650}" -extfile "$1.ext" -extensions extensions \
      -out "$1-cert.pem" &&
    openssl pkcs12 -export -inkey "$1-key.pem" -in "$1-cert.pem" \
      -certfile "$1-authorities.pem" -out "$1.p12" -passout file:password; } \
    >>keys.log 2>&1; then
    fail "openssl: $(cat keys.log)"
  fi
}

# make_keys rsa|ec: keys as a publisher has them: a code-signing certificate
# made now, newer than any commit it signs, issued by an intermediate
# authority under a root, in signer.p12 with its chain up to the root and with
# its password in a file; the root's certificate in cert.pem, which the
# publisher publishes, and the two authorities in chain.pem; and an OpenPGP
# key. signing holds the variables that give them to the release. The
# certificates' keys are RSA keys, as most publishers' are, or, with ec, those
# of the cases' own certificates (key_options).
make_keys() {
  [ "$1" = ec ] || local key_options=(-newkey rsa:2048)
  printf 'throwaway password\n' >password
  authority root "/CN=Test root authority"
  authority intermediate "/CN=Test intermediate authority" root
  issued_certificate signer "${signer_subject:-/CN=Test signer signer}" intermediate
  cp root-cert.pem cert.pem
  cat intermediate-cert.pem root-cert.pem >chain.pem
  mkdir -m 700 "$GNUPGHOME"
  gpg --batch --passphrase '' --quick-generate-key \
    'Test signer <signer@example.org>' future-default sign never >>keys.log 2>&1 ||
    fail "gpg: $(cat keys.log)"
  gpg_key=$(gpg --batch --list-secret-keys --with-colons |
    awk -F: '$1 == "fpr" { print $10; exit }')
  signing_with_the_keys
}

# signing_with_the_keys: signing, the variables that give a release the
# keys in the case's folder and the OpenPGP key gpg_key.
signing_with_the_keys() {
  signing=("SIGN_PKCS12=$work/signer.p12"
    "SIGN_PKCS12_PASSWORD_FILE=$work/password" "SIGN_GPG_KEY=$gpg_key")
}

# shared_keys: the fixture's keys, as make_keys makes them, copied into the
# case's folder and its GnuPG home, with signing and gpg_key set as
# make_keys sets them.
shared_keys() {
  local keys=$RELEASE_FIXTURE/keys
  cp -R "$keys/files/." . || fail "cannot copy the fixture's keys"
  mkdir -m 700 "$GNUPGHOME"
  cp -R "$keys/gnupg/." "$GNUPGHOME/" || fail "cannot copy the fixture's GnuPG home"
  gpg_key=$(cat "$keys/gpg_key")
  signing_with_the_keys
}

# shared_checkout: the fixture's git checkout of the source and its build,
# as ./source and ./build, with commit and commit_time set as make_checkout
# sets them. Every case of the run uses the same two: a case that changes
# its source or its build's options makes its own (make_checkout,
# second_build).
shared_checkout() {
  ln -s "$RELEASE_FIXTURE/source" source
  ln -s "$RELEASE_FIXTURE/build" build
  read -r commit commit_time <"$RELEASE_FIXTURE/commit"
}

# shared_zip unsigned|signed: the fixture's release of its build, unsigned
# or signed with its keys, copied into ./zip: what make_zip build zip makes
# from the fixture's checkout, with the keys of shared_keys for a signed
# one (but for the checksum's signature, whose bytes differ from one
# signing to the next).
shared_zip() {
  cp -R "$RELEASE_FIXTURE/zips/$1" zip || fail "cannot copy the fixture's $1 release"
}

# expect_tools BUILDINFO: it names the build type, this Debian release and
# each tool that made test.exe and the zip as the tool itself gives its
# version, with its Debian package.
expect_tools() {
  tr -d '\r' <"$1" >buildinfo
  local line package
  package=$(dpkg-query -W -f='${Package} ${Version}' \
    "$(dpkg-query -S "$(realpath "$COMPILER")" | cut -d: -f1)")
  for line in "Build-Type: $BUILD_TYPE" \
    "CMake: $("$CMAKE" --version | sed -n '1s/^cmake version //p') (Debian package cmake " \
    "Compiler: $("$COMPILER" --version | head -n 1) (Debian package $package)" \
    "Binutils: $("$LINKER" --version | head -n 1) (Debian package " \
    "MinGW-w64: runtime " \
    "Generator: $GENERATOR $(ninja --version) (Debian package ninja-build " \
    "Zip-Normalizer: $(strip-nondeterminism --version) (Debian package strip-nondeterminism " \
    "Debian: $(sed -n 's/^VERSION_ID="*\([^"]*\)"*$/\1/p' /etc/os-release) ($(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release))"; do
    expect_seeing buildinfo "BUILDINFO.txt has no line that begins '$line'" \
      grep -q "^$(printf '%s' "$line" | sed 's/[][\.*^$/]/\\&/g')" buildinfo
  done
  expect_seeing buildinfo "BUILDINFO.txt does not name the MinGW-w64 runtime's package" \
    grep -qE '^MinGW-w64: runtime [0-9.]+ \(Debian package mingw-w64-[a-z0-9-]+ [^)]+\)$' buildinfo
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

# read_format: the release's shape, as the newest Format's file gives it,
# which the maker makes: format_file and its number (format), the folder's
# entries in the order of their names (format_entries), each one's mode as
# ls shows it (mode_of), and BUILDINFO.txt's fields in order
# (format_fields).
read_format() {
  format=$(newest_format "$SOURCE_DIR/release")
  format_file=$SOURCE_DIR/release/format-$format.txt
  read_format_file "$format_file" || fail "the newest Format's file cannot be read"
  declare -gA mode_of=()
  # Each octal digit of a mode, as ls shows it.
  local shown_bits=(--- --x -w- -wx r-- r-x rw- rwx) entry mode
  for entry in "${format_entries[@]}"; do
    mode=${format_mode_of[$entry]}
    mode_of[$entry]=-${shown_bits[${mode:0:1}]}${shown_bits[${mode:1:1}]}${shown_bits[${mode:2:1}]}
  done
  # In the order of their names, byte by byte.
  local LC_ALL=C sorted=() i
  for entry in "${format_entries[@]}"; do
    for ((i = ${#sorted[@]}; i > 0; i--)); do
      [[ ${sorted[i - 1]} > $entry ]] || break
      sorted[i]=${sorted[i - 1]}
    done
    sorted[i]=$entry
  done
  format_entries=("${sorted[@]}")
}

# field FOLDER NAME: the value of the field NAME of BUILDINFO.txt in FOLDER.
field() {
  [[ " ${format_fields[*]} " == *" $2 "* ]] ||
    fail "BUILDINFO.txt has no field $2 in ${format_file#"$SOURCE_DIR"/}"
  tr -d '\r' <"$1/BUILDINFO.txt" | sed -n "s/^$2: //p" | head -n 1
}

# expect_field FOLDER NAME VALUE: BUILDINFO.txt in FOLDER has the field NAME
# with the value VALUE.
expect_field() {
  expect_seeing "$1/BUILDINFO.txt" "BUILDINFO.txt does not say '$2: $3'" \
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

# expect_modes FOLDER: the zip in FOLDER holds the format's entries, in the
# order of their names, each with its mode: test.exe as a program that
# anyone may run (-rwxr-xr-x), its texts as files anyone may read
# (-rw-r--r--).
expect_modes() {
  "$CMAKE" -E tar tvf "$1/$RELEASE_NAME.zip" | awk '{ print $1, $NF }' >modes
  local entry
  for entry in "${format_entries[@]}"; do
    echo "${mode_of[$entry]} $RELEASE_NAME/$entry"
  done >expected-modes
  expect_same expected-modes modes
  expect_seeing modes "test.exe is not a program anyone may run" \
    grep -qxF -- "-rwxr-xr-x $RELEASE_NAME/test.exe" modes
}

# expect_no_release FOLDER: nothing of a release in FOLDER.
expect_no_release() {
  expect "a release was left: $(compgen -G "$1/$RELEASE_NAME.zip*")" \
    not compgen -G "$1/$RELEASE_NAME.zip*"
  expect "the release's scratch folder was left: $(ls -AR "$1/$RELEASE_NAME.making" 2>&1)" \
    [ ! -e "$1/$RELEASE_NAME.making" ]
}

# record_tools TOOL...: stand-ins for the TOOLs in ./recorded, which write
# each command line into ./commands and run the tool; recording holds the
# variables that put them first on PATH.
record_tools() {
  local tool
  mkdir recorded
  for tool in "$@"; do
    type -P "$tool" >/dev/null || fail "$tool is not installed"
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

# repack FOLDER: the release in FOLDER made again from its unpacked files,
# with a checksum that matches, as someone who changed a file would make it.
repack() {
  rm -f "$1/$RELEASE_NAME.zip"
  (cd "$1/unpacked" && "$CMAKE" -E tar cf "../$RELEASE_NAME.zip" --format=zip \
    "$RELEASE_NAME") || fail "cannot make the zip again"
  (cd "$1" && sha256sum "$RELEASE_NAME.zip" >"$RELEASE_NAME.zip.sha256")
}

# verify [ARG...]: scripts/verify-release on the release in ./zip (or the
# zip ZIP names), taking the commit from ./source, with its output in ./out
# and in output, and its status in status; with the receiver's clock moved
# by moved_clock (+4000d, say) where it is set, and as a container's
# seccomp profile lets it run (as-in-a-container.pl) where
# as_in_a_container is set. Its scratch folder must be
# gone after.
verify() {
  local check=("$SOURCE_DIR/scripts/verify-release")
  [ -z "${moved_clock-}" ] || check=(faketime -f "$moved_clock" "${check[@]}")
  [ -z "${as_in_a_container-}" ] ||
    check=(perl "$SOURCE_DIR/tests/as-in-a-container.pl" "${check[@]}")
  status=0
  "${check[@]}" --source "$work/source" "$@" \
    -- "${ZIP:-$work/zip/$RELEASE_NAME.zip}" >out 2>&1 </dev/null || status=$?
  output=''
  IFS= read -r -d '' output <out || :
  # (What is left is listed only then: a process for each check adds up.)
  ! compgen -G "${TMPDIR:-/tmp}/verify-release.*" >/dev/null ||
    fail "verify-release left its scratch folder: $(ls -A "${TMPDIR:-/tmp}")"
}

# as_if_confined: verify's output, into ./said, with runs of spaces taken
# as one (the steps' labels are padded), and a step's remedy, on an indented
# line of its own, read on from its finding, as it reads where the rebuild runs
# in bubblewrap's sandbox. On a machine that refuses the sandbox (a
# container's seccomp profile, as the fixture found), a rebuild runs
# unconfined, and the verdict's last words must say so: they are taken off.
as_if_confined() {
  local unconfined="; the commit's code ran here unconfined, as you: " sandbox
  read -r sandbox <"$RELEASE_FIXTURE/sandbox"
  if [[ $sandbox == works || ! $output =~ (^|$'\n')rebuilt\ test\.exe\ +(passed|failed) ]]; then
    local squeezed=$output
    while [[ $squeezed == *"  "* ]]; do squeezed=${squeezed//  / }; done
    printf '%s' "${squeezed//$'\n' / }" >said
    return
  fi
  expect "verify-release did not say that its rebuild ran unconfined: $output" \
    grep -qF "$unconfined" out
  sed "/^verdict: /s/$unconfined.*\$/./" out | tr -s ' ' | sed -e :a -e '$!N' -e 's/\n / /' -e ta -e 'P;D' >said
}

# receiver_keyring: a GnuPG home of the receiver's own, receiver_home,
# where its sockets' paths stay short, which holds the publisher's public
# key, not certified by the receiver; the receiver's variables in receiver.
receiver_keyring() {
  receiver_home=${SOCKETS:-$work}/receiver
  mkdir -m 700 "$receiver_home"
  gpg --batch --export "$gpg_key" >publisher.gpg
  GNUPGHOME=$receiver_home gpg --batch --import publisher.gpg 2>>keys.log ||
    fail "gpg could not import the publisher's key: $(cat keys.log)"
  receiver=("GNUPGHOME=$receiver_home")
}

# another_openpgp_key NAME [GPG OPTION...]: a second key in the publisher's
# keyring, in other_key.
another_openpgp_key() {
  gpg --batch --passphrase '' "${@:2}" --quick-generate-key \
    "$1 <$1@example.org>" future-default sign "${expiry:-never}" >>keys.log 2>&1 ||
    fail "gpg: $(cat keys.log)"
  other_key=$(gpg --batch --list-keys --with-colons "$1@example.org" |
    awk -F: '$1 == "fpr" { print $10; exit }')
}

# timestamp_authority [ISSUER [CLOCK]]: an RFC 3161 timestamp authority of
# the case's own on 127.0.0.1, whose certificate the authority ISSUER
# (ISSUER-cert.pem and ISSUER-key.pem; the root, unless given) issued, and
# whose clock is moved by faketime's CLOCK where it is given; its address
# in timestamp_url. It ends with the case.
timestamp_authority() {
  local issuer=${1:-root} clock=()
  [ -z "${2-}" ] || clock=("$2")
  mkdir tsa
  printf '%s\n' '[extensions]' 'basicConstraints = critical, CA:FALSE' \
    'keyUsage = critical, digitalSignature' \
    'extendedKeyUsage = critical, timeStamping' >tsa/cert.ext
  printf '%s\n' '[tsa]' 'default_tsa = stamps' '[stamps]' 'serial = serial' \
    'signer_cert = cert.pem' 'certs = cert.pem' 'signer_key = key.pem' \
    'signer_digest = sha256' 'default_policy = 1.2.3.4.1' \
    'digests = sha1, sha256, sha384, sha512' 'ess_cert_id_alg = sha256' >tsa/tsa.cnf
  echo 01 >tsa/serial
  { openssl req -new "${key_options[@]}" -nodes \
    -keyout tsa/key.pem -out tsa/cert.csr -subj "/CN=Test timestamp authority" &&
    openssl x509 -req -in tsa/cert.csr -CA "$issuer-cert.pem" -CAkey "$issuer-key.pem" \
      -CAcreateserial -days 3650 -extfile tsa/cert.ext -extensions extensions \
      -out tsa/cert.pem; } >>keys.log 2>&1 || fail "openssl: $(cat keys.log)"
  local port
  exec {timestamps}< <(exec "${python[@]}" "${BASH_SOURCE[0]%/*}/timestamp-authority.py" \
    tsa "${clock[@]}" 2>>tsa.log)
  read -r port <&"$timestamps" ||
    fail "the timestamp authority ended before it listened: $(cat tsa.log)"
  timestamp_url=http://127.0.0.1:$port/
}

# zip_of [--fault FAULT] OUT ENTRY...: a zip made by Python's zip writer,
# as a stranger may make one (zip-of.py says what the ENTRYs and FAULTs are).
zip_of() {
  "${python[@]}" "${BASH_SOURCE[0]%/*}/zip-of.py" "$@" ||
    fail "zip-of.py could not write the zip"
}

# forge FOLDER: the release in FOLDER made again, as a forger who has read
# the verifier would: its unpacked files, as changed, zipped by the commit's
# own packaging in the mode that the verifier compares with (the build in
# ./build), with a checksum that matches and no OpenPGP signature.
forge() {
  rm -rf forged "$1/$RELEASE_NAME.zip"*
  mkdir forged
  "$CMAKE" -DBUILD="$work/build" -DOUT="$work/forged" \
    -DCOMPARE_WITH="$work/$1/unpacked/$RELEASE_NAME" -P "$(release_script "$work/build")" \
    >forged.log 2>&1 || fail "the forger's packing failed: $(cat forged.log)"
  mv "forged/$RELEASE_NAME.zip" "$1/"
  (cd "$1" && sha256sum "$RELEASE_NAME.zip" >"$RELEASE_NAME.zip.sha256")
}

# sign_checksum FOLDER KEY: the checksum in FOLDER signed again, by KEY.
sign_checksum() {
  gpg --batch --yes --armor --detach-sign --local-user "$2" \
    --output "$1/$RELEASE_NAME.zip.sha256.asc" "$1/$RELEASE_NAME.zip.sha256" \
    2>>keys.log || fail "gpg could not sign: $(cat keys.log)"
}

# without_tools TOOL...: a PATH, in without, that has every command of this
# one but the TOOLs, as on a receiver's machine that lacks them: for each
# name, the first command of that name on PATH.
without_tools() {
  local folder command name folders commands=()
  local -A seen
  mkdir -p path.without
  IFS=: read -ra folders <<<"$PATH"
  for folder in "${folders[@]}"; do
    for command in "$folder"/*; do
      name=${command##*/}
      if [ ! -x "$command" ] || [ -n "${seen[$name]-}" ]; then continue; fi
      seen[$name]=yes
      [[ " $* " == *" $name "* ]] || commands+=("$command")
    done
  done
  # One ln for them all: a process for each would take seconds.
  [ ${#commands[@]} -eq 0 ] || ln -s -- "${commands[@]}" path.without/
  without="PATH=$work/path.without"
}
