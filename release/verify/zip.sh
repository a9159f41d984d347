# shellcheck shell=bash disable=SC2004,SC2034,SC2154,SC2317 # verify.sh declares the check's state (its maps too), and runs the steps through its table
# The first step of the check (verify.sh's table): the zip and its
# BUILDINFO.txt. It reads the zip that the receiver named, before a byte of
# it is written, and hands on the release's files, unpacked (received),
# its folder's and zip's names (name, zip_name) and BUILDINFO.txt's fields
# (given); a zip of another shape is refused here, with status 2.

# The step's own state, which its helpers set and read: the zip's entries
# as unzip lists them (files), each one's size and type (sizes, types)
# (list_entries); the number that number_at read last, as a Windows
# program's header holds it ("" where the file ended first).
files=() number=''
declare -A sizes=() types=()

# not_a_release WORDS...: the zip is refused as WORDS say, with whether the
# checksum beside it holds its SHA-256 (a damaged download, or a damaged
# release).
not_a_release() {
  echo "scripts/verify-release: $(shown "${zip##*/}") is not a release zip: $*" >&2
  local hash sums
  hash=$(sha256sum <"$zip" | cut -d' ' -f1)
  sums=$zip$checksum_suffix
  [ -f "$sums" ] || sums=$(dirname -- "$zip")/$(shown "${zip##*/}")$checksum_suffix
  if [ ! -f "$sums" ]; then
    echo "scripts/verify-release: there is no ${zip##*/}$checksum_suffix beside it to tell a damaged download from a damaged release" >&2
  elif local named=${sums##*/} &&
    [ "$(checksum_for "$sums" "${named%"$checksum_suffix"}" || :)" = "$hash" ]; then
    echo "scripts/verify-release: its checksum, $(shown "${sums##*/}"), matches it: it is the file that the checksum beside it was made of, which says nothing of who made either" >&2
  else
    echo "scripts/verify-release: its checksum, $(shown "${sums##*/}"), does not match it: download it again" >&2
  fi
  concluded=yes
  exit 2
}
# not_a_zip_or WORDS...: the zip refused as not a zip at all, for what its
# first bytes show, where they are not a zip's local header ("PK\3\4",
# APPNOTE.TXT, section 4.3.7) or an empty zip's end ("PK\5\6"); else as
# WORDS say.
not_a_zip_or() {
  local start
  start=$(head -c 4 -- "$scratch/received.zip" | od -An -tx1 | tr -d ' \n')
  case $start in
    504b0304 | 504b0506) not_a_release "$@" ;;
    '') not_a_release "it is not a zip: it is empty" ;;
    *) not_a_release "it is not a zip: it starts with $(shown "$(head -c 24 -- "$scratch/received.zip" | tr '\0' '?')")" ;;
  esac
}

# cannot_check WORDS...: nothing can be checked on this machine, as WORDS say.
cannot_check() {
  echo "verdict: not checked: $*"
  concluded=yes
  exit 3
}

no_room_to_read() {
  cannot_check "the disk that holds $temporary (TMPDIR) has $(free_kilobytes "$scratch") kB free, too little to read the zip: make room there, or set TMPDIR to a folder with room, then check again."
}

# The zip's shape, from unzip's list alone: one folder, holding the files
# that its Format names, regular files of bounded size, neither encrypted
# nor packed in a way a release is not, and nothing else; then unzip's test
# of every entry's data; then those files alone.
read_zip() {
  command -v unzip >/dev/null ||
    cannot_check "reading the zip takes unzip, which is not installed: install Debian's unzip (scripts/install-deps installs all that this check takes), then check again."
  local zip_size largest=0 entry
  for entry in "${entries[@]}"; do
    largest=$((largest + ${largest_of[$entry]}))
  done
  zip_size=$(stat -c %s -- "$zip")
  [ "$zip_size" -le "$largest" ] || not_a_release "it is larger than a release"
  room "$scratch" $((zip_size / 1024 + 64)) || no_room_to_read
  cp -- "$zip" "$scratch/received.zip"
  LC_ALL=C unzipping -Z -T "$scratch/received.zip" >"$scratch/entries" 2>&1 </dev/null ||
    not_a_zip_or "its entries cannot be read: $(shown "$(grep -v '^Archive:' "$scratch/entries" | head -n 1)")"
  local unpacked=0
  files=() sizes=() types=()
  list_entries
  take_format
  check_shape
  for entry in "${files[@]}"; do
    unpacked=$((unpacked + ${sizes[$entry]}))
  done
  room "$scratch" $((unpacked / 1024 + 64)) || no_room_to_read
  if ! LC_ALL=C unzipping -tqq "$scratch/received.zip" >"$scratch/test" 2>&1 </dev/null; then
    not_a_release "its data is damaged: unzip's test of it failed: $(shown "$(head -n 2 "$scratch/test")")"
  fi
  # Only those, and none beyond its bound, whatever their headers say.
  received=$scratch/received/$name
  mkdir -p "$received"
  local status
  for entry in "${entries[@]}"; do
    status=0
    (ulimit -f $((${largest_of[$entry]} / 1024 + 1)) &&
      exec unzip -p "$scratch/received.zip" "$name/$entry") \
      >"$received/$entry" 2>"$scratch/unzip.log" </dev/null || status=$?
    # (A file past its bound ends unzip with SIGXFSZ: that is the zip's.)
    if [ "$status" -eq 80 ] || { [ "$status" -ge 128 ] && [ "$status" -ne 153 ]; }; then
      interrupted 130
    fi
    [ "$status" -eq 0 ] ||
      not_a_release "its $entry cannot be unpacked whole: $(shown "$(head -n 1 "$scratch/unzip.log")")"
  done
  zip_name=$name.zip
  check_program_header
}

# unzipping ARG...: unzip ARG..., and its status; where a Ctrl+C or a
# signal ended it (its status 80, "interrupted by the user", or that of a
# signal), this check was interrupted, whatever it would make of the zip.
unzipping() {
  local status=0
  unzip "$@" || status=$?
  if [ "$status" -eq 80 ] || [ "$status" -ge 128 ]; then interrupted 130; fi
  return "$status"
}

# list_entries: read_zip's files, sizes and types, from unzip's list, with
# what no release of any Format holds refused: entries outside one folder of
# a release's name, encrypted ones, ones packed otherwise, twice the same.
list_entries() {
  local line type size text_or_binary method entry folder
  while IFS= read -r line; do
    case $line in
      "Archive:  "* | "Zip file size: "* | [0-9]*" file"*", "*" bytes uncompressed, "*) continue ;;
    esac
    [[ $line =~ ^(.)[^\ ]*\ +[0-9.]+\ +[a-z0-9]+\ +([0-9]+)\ +(.).\ +([A-Za-z0-9]+)\ +[0-9]{8}\.[0-9]{6}\ (.*)$ ]] ||
      not_a_release "it lists an entry that cannot be read: $(shown "$line")"
    type=${BASH_REMATCH[1]} size=${BASH_REMATCH[2]} text_or_binary=${BASH_REMATCH[3]}
    method=${BASH_REMATCH[4]} entry=${BASH_REMATCH[5]}
    [ "$type" != l ] || entry="${entry%% -> *} (a link)"
    folder=${entry%%/*}
    [[ $folder =~ ^[A-Za-z0-9][A-Za-z0-9._+-]{0,99}$ ]] ||
      not_a_release "its entry $(shown "$entry") is not in a folder of a release's name"
    [ -z "$name" ] || [ "$folder" = "$name" ] ||
      not_a_release "it holds more than one folder: $(shown "$name"), $(shown "$folder")"
    name=$folder
    [ "$type:${entry#"$folder"}" != d:/ ] || continue
    [[ $text_or_binary =~ [a-z] ]] ||
      not_a_release "its $(shown "$entry") is encrypted, as no release is"
    [[ $method =~ ^(stor|def[NXFS])$ ]] ||
      not_a_release "its $(shown "$entry") is packed by a method a release does not use ($(shown "$method"))"
    [[ " ${files[*]} " != *" $entry "* ]] || not_a_release "it holds $(shown "$entry") twice"
    files+=("$entry") sizes[$entry]=$size types[$entry]=$type
  done <"$scratch/entries"
}

# take_format: the shape of the Format that the zip's BUILDINFO.txt names,
# read through a pipe, bounded, before anything of the zip is written;
# the newest Format's where it names none, which the shape check then
# refuses. A Format that this check does not know is refused as such.
take_format() {
  [[ " ${files[*]} " == *" $name/$buildinfo "* ]] || return 0
  local named
  # (Cut short, unzip ends on a broken pipe, which is no fault.)
  named=$(unzip -p "$scratch/received.zip" "$name/$buildinfo" 2>/dev/null </dev/null |
    head -c "${largest_of[$buildinfo]}" | sed -n 's/\r$//; /^Format: /{s///p;q;}') || :
  [ -n "$named" ] && [ "$named" != "$format" ] || return 0
  if [[ $named =~ ^[1-9][0-9]{0,5}$ ]] && [ -f "$clone/release/format-$named.txt" ]; then
    read_format "$named"
  elif [[ ! $named =~ ^[1-9][0-9]{0,5}$ ]]; then
    not_a_release "its $buildinfo names a Format that is no Format's number (Format: $(shown "$named")): a Format is a whole number, as each release's is"
  elif LC_ALL=C unzip -tqq "$scratch/received.zip" "$name/$buildinfo" >/dev/null 2>&1 </dev/null; then
    not_a_release "its $buildinfo is of a format this check does not know (Format: $(shown "$named")): a later scripts/verify-release may know it: update this clone (git pull), then check again"
  fi
}

# check_shape: the entries listed are those of the Format, each within its
# bound.
check_shape() {
  local entry file largest
  for entry in "${files[@]}"; do
    file=${entry#"$name"/} largest=''
    if [ "${types[$entry]}" = - ] && [ -n "$file" ] && [ "$file" != "$entry" ]; then
      largest=${largest_of[$file]-}
    fi
    [ -n "$largest" ] ||
      not_a_release "it holds $(shown "$entry"), which a release does not (a release's folder holds $(listed "${entries[@]}"), regular files, and nothing else)"
    [ "${sizes[$entry]}" -le "$largest" ] ||
      not_a_release "its $(shown "$entry") is of ${sizes[$entry]} bytes, more than a release's ($largest at most)"
  done
  [ ${#files[@]} -eq ${#entries[@]} ] ||
    not_a_release "it should hold one folder with $(listed "${entries[@]}")"
}

# check_program_header: a Windows program begins "MZ" and names, at byte
# 60 (0x3c), where its "PE\0\0" signature is (Microsoft's PE Format,
# sections "MS-DOS Stub" and "Signature").
check_program_header() {
  local file=$received/$program mz pe=''
  # "MZ" and "PE\0\0", as numbers.
  number_at "$file" 0 2
  mz=$number
  number_at "$file" 60 4
  [ -z "$number" ] || { number_at "$file" "$number" 4 && pe=$number; }
  if [ "$mz" != 23117 ] || [ "$pe" != 17744 ]; then
    not_a_release "its $program is not a Windows program"
  fi
}

# number_at FILE OFFSET BYTES: the number of BYTES, least significant
# first, as a Windows program's header holds it, at OFFSET in FILE, in
# number; "" where FILE ends before its last byte.
number_at() {
  local bytes=() i
  number=''
  read -r -a bytes < <(od -An -tu1 -v -j "$2" -N "$3" -- "$1" 2>/dev/null) || :
  [ ${#bytes[@]} -eq "$3" ] || return 0
  number=0
  for ((i = $3 - 1; i >= 0; i--)); do
    number=$((number * 256 + bytes[i]))
  done
}

read_buildinfo() {
  tr -d '\r' <"$received/$buildinfo" >"$scratch/buildinfo"
  # Each field's first line, read once: given[NAME], for each NAME of the
  # format ("" where the file lacks it; a name the format lacks is an
  # error of this script's, which set -u stops at).
  local line field
  for field in "${fields[@]}"; do given[$field]=''; done
  local -A read_already=()
  while IFS= read -r line || [ -n "$line" ]; do
    [[ $line =~ ^([A-Za-z0-9-]+):\ (.*)$ ]] || continue
    field=${BASH_REMATCH[1]}
    if [ -n "${kind_of[$field]-}" ] && [ -z "${read_already[$field]-}" ]; then
      read_already[$field]=yes given[$field]=${BASH_REMATCH[2]}
    fi
  done <"$scratch/buildinfo"
  [ "${given[Format]}" = "$format" ] ||
    not_a_release "its $buildinfo is not of a format this knows (Format: $(shown "${given[Format]}"))"
  [ "${given[Release]}" = "$name" ] ||
    not_a_release "its $buildinfo names the release $(shown "${given[Release]}"), and its folder is $name"
  local time
  time=${given[Entries-Time]}
  if [[ ! $time =~ ^[0-9]{1,10}$ ]] || [ "$time" -lt "$earliest_time" ] ||
    [ "$time" -gt "$latest_time" ]; then
    not_a_release "its $buildinfo gives its entries the time $(shown "$time"), which no release has (from $earliest_time, $(utc "$earliest_time"), to $latest_time)"
  fi
  # What a release's maker writes, and nothing else.
  local commit tree
  commit=${given[Commit]} tree=${given[Tree]}
  [[ $commit =~ ^([0-9a-f]{40}|none)$ ]] ||
    not_a_release "its $buildinfo names as its commit $(shown "$commit"), which is neither 40 hexadecimal digits nor none"
  case $tree in
    "as committed" | "with changes not committed" | "not a git checkout" | "no git found to read it") ;;
    *) not_a_release "its $buildinfo says its tree was $(shown "$tree"), which a release's maker never writes" ;;
  esac
  # A tool's Debian package is named as dpkg names it: nothing else may
  # reach the apt that makes a root of them.
  local named
  for field in $(of_kind tool); do
    [[ ${given[$field]} == *"(Debian package "* ]] || continue
    named=${given[$field]##*(Debian package } named=${named%)}
    if [[ $named != *" "* ]] || ! debian_name "${named%% *}" "${named#* }"; then
      not_a_release "its $buildinfo names as the Debian package of its $field $(shown "$named"), which is no Debian package's name and version"
    fi
  done
}
