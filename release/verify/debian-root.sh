# shellcheck shell=bash disable=SC2034,SC2154 # verify.sh declares the check's state
# Where the rebuild step builds: with this machine's own tools where they
# are those that BUILDINFO.txt names, else in a Debian root of exactly those
# packages, made by mmdebstrap from Debian's archive before any code of the
# commit runs, and kept in the receiver's cache folder for the next check.
# It reads BUILDINFO.txt's tool fields (given) and the options --rebuild-in
# and --debian-mirror; it hands on debian_root (the root's folder, or
# nothing for this machine's tools), where_built (the words that say
# where), and, where a root was wanted but cannot be had, root_refused
# (why, and what to do) or root_unchecked (a finding and its remedy, for
# a root that the mirror cannot give).

debian_root='' where_built='' root_refused='' root_unchecked=()

# The Debian releases whose versions BUILDINFO.txt's may carry, by number
# (Debian's policy, section 5.6.12: "+debNNuM" of a stable update,
# "~bpoNN" of a backport).
declare -A debian_codename=([10]=buster [11]=bullseye [12]=bookworm [13]=trixie
  [14]=forky [15]=duke)
# What the rebuild takes besides the tools BUILDINFO.txt names, at the
# versions the release's suites hold: the generator, git, which names the
# commit, what sets the zip's times, and the signing tool, which the
# packaging looks for even where there is no signature to put back
# (BUILDINFO.txt names its version where there is one), with the public
# certificates that it loads when it puts a signature back.
root_extra_packages=(ninja-build git strip-nondeterminism osslsigncode ca-certificates)

# named_packages: BUILDINFO.txt's tool fields' packages, "NAME=VERSION" a
# line, from each "(Debian package NAME VERSION)"; fails, printing the
# field, where a tool field names no Debian package.
named_packages() {
  local field value package=' [(]Debian package ([^ ]+) ([^ )]+)[)]$'
  for field in $(of_kind tool); do
    value=${given[$field]-}
    # (The Debian release, which names the suite, is no package.)
    if [ -z "$value" ] || [ "$field" = Debian ]; then continue; fi
    if [[ $value =~ $package ]]; then
      echo "${BASH_REMATCH[1]}=${BASH_REMATCH[2]}"
    else
      echo "$field"
      return 1
    fi
  done
}

# debian_name NAME VERSION: whether NAME and VERSION are a Debian package's
# name and version as Debian's policy writes them (sections 5.6.1 and
# 5.6.12): nothing else reaches apt.
debian_name() {
  [[ $1 =~ ^[a-z0-9][a-z0-9+.-]+$ ]] &&
    [[ $2 =~ ^([0-9]+:)?[0-9][A-Za-z0-9.+~-]*$ ]]
}

# tools_here_are_named: whether this machine's own tools are those that
# BUILDINFO.txt names: each named package installed at its version, and
# the commands the rebuild runs (cmake, the commit's compiler, the signing
# tool) those packages' own files.
tools_here_are_named() {
  local packages=() line name version
  mapfile -t packages < <(named_packages) || return 1
  [ ${#packages[@]} -gt 0 ] && command -v dpkg-query >/dev/null || return 1
  local -A wanted=()
  for line in "${packages[@]}"; do wanted[${line%%=*}]=${line#*=}; done
  while read -r name version; do
    [ "${wanted[$name]-}" = "$version" ] && unset "wanted[$name]"
  done < <(dpkg-query -W -f='${Package} ${Version}\n' "${!wanted[@]}" 2>/dev/null)
  [ ${#wanted[@]} -eq 0 ] || return 1
  # The Debian release, where BUILDINFO.txt names it (Format 2 on), as
  # the commit's release reads it here.
  if [ -n "${given[Debian]-}" ] && [ "${given[Debian]}" != "$(debian_release_here)" ]; then
    return 1
  fi
  local command path paths=()
  for command in cmake "$commit_compiler" ${given[Authenticode-Signer]:+osslsigncode} \
    ${given[Generator]:+ninja} ${given[Zip-Normalizer]:+strip-nondeterminism}; do
    [ -n "$command" ] || continue
    path=$(command -v "$command") || return 1
    paths+=("$(readlink -f "$path")")
  done
  # One "PACKAGE: PATH" a line for each file that a package holds.
  [ "$(dpkg-query -S "${paths[@]}" 2>/dev/null | grep -c -v ' diversion ')" -eq ${#paths[@]} ]
}

# choose_where_to_build: debian_root and where_built, as --rebuild-in says
# (here, debian-root, or, unless given, here where this machine's tools are
# those named, else a root); a root that cannot be had says so in
# root_refused or root_unchecked, and the rebuild then uses this machine's
# tools, or none.
choose_where_to_build() {
  debian_root='' root_refused='' root_unchecked=()
  where_built="with this machine's own tools"
  case ${rebuild_in:-auto} in
    here) return 0 ;;
    auto) ! tools_here_are_named || return 0 ;;
  esac
  where_built="with this machine's own tools, not in a Debian root of those that $buildinfo names"
  local packages=() line suite='' number
  if ! mapfile -t packages < <(named_packages) || [ ${#packages[@]} -eq 0 ] ||
    [[ ${packages[-1]} != *=* ]]; then
    root_refused="$buildinfo names a tool that is no Debian package (${packages[-1]:-none}), which no Debian root can give"
    return 0
  fi
  if [[ ${given[Debian]-} =~ ^([0-9]+)\ \(([a-z]+)\)$ ]]; then
    number=${BASH_REMATCH[1]} suite=${BASH_REMATCH[2]}
  else
    # Format 1 names no Debian release: the versions' own marks say it.
    for line in "${packages[@]}"; do
      [[ $line =~ (\+deb|~deb|~bpo)([0-9]+) ]] || continue
      number=${BASH_REMATCH[2]}
      [ -n "${debian_codename[$number]-}" ] || continue
      suite=${debian_codename[$number]}
    done
  fi
  if [ -z "$suite" ]; then
    root_refused="$buildinfo's versions do not say which Debian release made them, so no root can be made of them"
    return 0
  fi
  if ! command -v mmdebstrap >/dev/null; then
    root_refused="mmdebstrap, which makes the root, is not installed (Debian's mmdebstrap)"
    return 0
  fi
  # A root is built in only within bubblewrap's sandbox: whether this
  # machine allows its namespaces at all.
  if ! command -v bwrap >/dev/null; then
    root_refused="a root is built in only within bubblewrap's sandbox, and bubblewrap is not installed (Debian's package bubblewrap)"
    return 0
  elif ! env -i "PATH=$PATH" bwrap --unshare-all --ro-bind / / true >"$scratch/namespaces.log" 2>&1 </dev/null; then
    root_refused="a root is built in only within bubblewrap's sandbox, which this machine refuses: $(shown "$(head -n 1 "$scratch/namespaces.log")")"
    return 0
  fi
  make_root "$suite" "${packages[@]}" || return 0
  where_built="in a Debian $number ($suite) root of the tools that $buildinfo names"
}

# debian_release_here: this machine's Debian release, as the release's
# BUILDINFO.txt writes it (debian_release in release/buildinfo.cmake).
debian_release_here() {
  local file line ID='' VERSION_ID='' VERSION_CODENAME=''
  for file in /etc/os-release /usr/lib/os-release; do
    [ -f "$file" ] || continue
    while IFS= read -r line; do
      [[ $line =~ ^(ID|VERSION_ID|VERSION_CODENAME)=\"?([A-Za-z0-9._-]*)\"?$ ]] &&
        printf -v "${BASH_REMATCH[1]}" '%s' "${BASH_REMATCH[2]}"
    done < <(head -n 100 "$file")
    if [ "$ID" = debian ] && [ -n "$VERSION_ID" ] && [ -n "$VERSION_CODENAME" ]; then
      echo "$VERSION_ID ($VERSION_CODENAME)"
    elif [ -n "$ID" ]; then
      echo "none ($ID $VERSION_ID)"
    else
      echo none
    fi
    return
  done
  echo none
}

# cache_folder: where the roots are kept: the receiver's cache folder
# (XDG_CACHE_HOME, else ~/.cache), verify-release/roots in it.
cache_folder() {
  local cache=${XDG_CACHE_HOME-}
  [[ $cache == /* ]] || cache=${HOME:-/nonexistent}/.cache
  printf '%s\n' "$cache/verify-release/roots"
}

# root_listing FOLDER: a digest of what the root FOLDER holds: each file's
# path, size, mode, time and link, which a change in place changes.
root_listing() {
  (cd "$1" && find usr etc var -printf '%p %s %m %T@ %l\n' | LC_ALL=C sort | sha256sum)
}

# The room that making a root takes, in kilobytes: mmdebstrap's own folder
# in TMPDIR and the root unpacked in the cache, each about 700 MB.
root_kilobytes=$((800 * 1024))

# make_root SUITE NAME=VERSION...: debian_root, a root of those packages and
# root_extra_packages from SUITE, its updates, security and, for a
# backport, its backports, from the mirror; taken from the cache where it
# was made before and is as it was made, else made there, saying so as it
# goes. Fails, saying why in root_refused or root_unchecked, where it
# cannot be.
make_root() {
  # (Each NAME and VERSION is a Debian package's: the zip's step refused
  # any other before this step began.)
  local suite=$1
  shift
  local key cache folder
  key=$(printf '%s\n' "$suite" "$@" "${root_extra_packages[@]}" | sha256sum)
  key=${key%% *}
  cache=$(cache_folder)
  folder=$cache/$key
  if ! mkdir -p -- "$cache" 2>/dev/null; then
    root_refused="the cache folder $(shown "$cache") cannot be made"
    return 1
  fi
  # One check at a time makes a root; a second waits for it, then uses it.
  exec {root_lock}>"$cache/$key.lock"
  flock "$root_lock"
  if [ -f "$folder/listing" ] && [ "$(root_listing "$folder")" = "$(<"$folder/listing")" ]; then
    debian_root=$folder
    exec {root_lock}>&-
    return 0
  fi
  [ ! -e "$folder" ] || remove_tree "$folder"
  if ! room "$scratch" "$root_kilobytes" || ! room "$cache" "$root_kilobytes"; then
    root_refused="making the root takes about $((root_kilobytes / 1024)) MB free both in $temporary (TMPDIR) and in $(shown "$cache"), which are not there"
    exec {root_lock}>&-
    return 1
  fi
  local mirror=${debian_mirror:-http://deb.debian.org/debian} sources=() includes
  if [ "$mirror" = apt ]; then
    # This machine's own sources, as apt reads them, in files.
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
      /etc/apt/sources.list.d/*.sources; do
      [ ! -s "$file" ] || sources+=("$file")
    done
  else
    sources=("deb $mirror $suite main" "deb $mirror $suite-updates main")
    [[ " $* " != *"~bpo"* ]] || sources+=("deb $mirror $suite-backports main")
    if [[ $mirror =~ ^(.*)/debian(/.*)?$ ]]; then
      sources+=("deb ${BASH_REMATCH[1]}/debian-security${BASH_REMATCH[2]} $suite-security main")
    fi
  fi
  if [ "$mirror" != apt ]; then
    local missing
    if ! missing=$(versions_missing "$(dirname "$cache")/indices" "${sources[@]}" -- "$@"); then
      exec {root_lock}>&-
      out_of_reach "$(grep -m 1 '^W: Failed to fetch' "$scratch/apt.log" ||
        grep -m 1 -E '^(E|Err):' "$scratch/apt.log" || tail -n 1 "$scratch/apt.log")"
      return 1
    elif [ -n "$missing" ]; then
      exec {root_lock}>&-
      no_longer_has "$missing"
      return 1
    fi
  fi
  local extra
  printf -v includes '%s,' "$@"
  for extra in "${root_extra_packages[@]}"; do
    [[ ,$includes == *,"$extra"=* ]] || includes+=$extra,
  done
  local settings=()
  # A snapshot archive's Release files are past their dates by design.
  [ -z "$debian_mirror" ] || [ "$debian_mirror" = apt ] ||
    settings=(--aptopt='Acquire::Check-Valid-Until "false"')
  echo "Making a Debian root of the tools that $buildinfo names, once, in $(shown "$folder") (a minute or two, and about 700 MB)..." >&2
  local made=$folder.new status=0
  remove_tree "$made" 2>/dev/null || :
  mkdir -p "$made"
  # The root comes as a tar, whose files this user unpacks as their own;
  # only what the rebuild is shown of it.
  TMPDIR=$scratch mmdebstrap --variant=apt --format=tar --skip=output/dev \
    "${settings[@]}" --include="${includes%,}" \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
    "$suite" - "${sources[@]}" </dev/null 2>"$scratch/mmdebstrap.log" |
    tar -x -C "$made" --no-same-owner --no-same-permissions --delay-directory-restore \
      --wildcards ./usr ./etc ./var/lib/dpkg './bin' './sbin' './lib*' 2>"$scratch/untar.log" ||
    status=$?
  if [ "$status" -ne 0 ] || [ ! -x "$made/usr/bin/cmake" ]; then
    remove_tree "$made"
    exec {root_lock}>&-
    root_not_made "$@"
    return 1
  fi
  root_listing "$made" >"$made/listing"
  mv -- "$made" "$folder"
  exec {root_lock}>&-
  echo "Made it." >&2
  debian_root=$folder
}

# root_not_made NAME=VERSION...: why mmdebstrap made no root, from what it
# said: a version that the mirror no longer has, or a mirror that cannot be
# reached.
root_not_made() {
  local said line missing=''
  said=$(grep -E "^(E|W): " "$scratch/mmdebstrap.log" | head -n 3) || said=$(tail -n 3 "$scratch/mmdebstrap.log")
  for line in "$@"; do
    if grep -qF -e "Version '${line#*=}' for '${line%%=*}' was not found" "$scratch/mmdebstrap.log"; then
      missing+="${missing:+, }${line%%=*} ${line#*=}"
    fi
  done
  if [ -n "$missing" ]; then
    no_longer_has "$missing"
  elif grep -qE "Could not resolve|Failed to fetch|Temporary failure|Unable to connect|Connection failed|No route" "$scratch/mmdebstrap.log"; then
    out_of_reach "$said"
  else
    root_refused="mmdebstrap could not make the root: $(shown "$said")"
  fi
}

# out_of_reach WHY: root_unchecked for a mirror that cannot be reached, as
# apt's words WHY say.
out_of_reach() {
  root_unchecked=("the Debian archive ($(shown "${debian_mirror:-http://deb.debian.org/debian}")), from which the root of $buildinfo's tools is made, cannot be reached: $(shown "$1")"
    "check again where it can be reached, or name a mirror that can with --debian-mirror")
}

# no_longer_has WHAT: root_unchecked for the packages WHAT ("NAME VERSION,
# ..."), which the mirror does not have, with a snapshot archive's address
# for the day of the release's entries.
no_longer_has() {
  local day
  day=$(date -u -d "@${given[Entries-Time]:-0}" +%Y%m%dT%H%M%SZ 2>/dev/null) || day=''
  root_unchecked=("the Debian archive ($(shown "${debian_mirror:-http://deb.debian.org/debian}")) no longer has $1, which $buildinfo names:"
    "name a snapshot archive that has them with --debian-mirror, such as https://snapshot.debian.org/archive/debian/$day/, then check again")
}

# versions_missing FOLDER SOURCE... -- NAME=VERSION...: those of the
# packages that the archive's indices do not have, "NAME VERSION, ...".
# The indices are apt's, of the SOURCEs, kept in FOLDER (one set of them a
# day, for every check of that day): a check that needs a new root learns
# in a moment, before anything is made, what the mirror lacks. Fails where
# the indices cannot be had (apt.log says why).
versions_missing() {
  local folder=$1 sources=()
  shift
  while [ "$1" != -- ]; do sources+=("$1"); shift; done
  shift
  local key
  key=$(printf '%s\n' "${sources[@]}" | sha256sum)
  folder=$folder/${key%% *}
  mkdir -p "$folder/lists/partial" "$folder/cache" || return 1
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg line
  : >"$folder/sources.new"
  for line in "${sources[@]}"; do
    # (The archive's own keys, where this machine has them, and only them.)
    [ ! -f "$keyring" ] || line="deb [signed-by=$keyring] ${line#deb }"
    printf '%s\n' "$line" >>"$folder/sources.new"
  done
  mv -f "$folder/sources.new" "$folder/sources.list"
  local apt=(-o "Dir::Etc::SourceList=$folder/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o "Dir::State::Lists=$folder/lists" -o "Dir::Cache=$folder/cache" -o Dir::State::status=/dev/null
    -o Debug::NoLocking=true -o APT::Sandbox::User=root -o Acquire::Languages=none)
  [ -z "$debian_mirror" ] || apt+=(-o Acquire::Check-Valid-Until=false)
  exec {index_lock}>"$folder.lock"
  flock "$index_lock"
  if [ -z "$(find "$folder/updated" -mmin -1440 2>/dev/null)" ]; then
    if ! timeout 300 apt-get "${apt[@]}" -q update >"$scratch/apt.log" 2>&1 </dev/null ||
      grep -qE '^(E:|Err:)' "$scratch/apt.log"; then
      exec {index_lock}>&-
      return 1
    fi
    : >"$folder/updated"
  fi
  local name version missing='' versions
  for line in "$@"; do
    name=${line%%=*} version=${line#*=}
    versions=$(apt-cache "${apt[@]}" madison "$name" 2>/dev/null | awk -F '|' '{ gsub(/ /, "", $2); print $2 }')
    [[ $'\n'$versions$'\n' == *$'\n'"$version"$'\n'* ]] || missing+="${missing:+, }$name $version"
  done
  exec {index_lock}>&-
  printf '%s' "$missing"
}
