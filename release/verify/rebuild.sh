# shellcheck shell=bash disable=SC2004,SC2034,SC2154,SC2317 # verify.sh declares the check's state (its maps too), and runs the steps through its table
# The last step: the commit built again, from the source repository, in
# bubblewrap's sandbox (rebuild.sh runs there), only once every step above
# has passed; test.exe and the zip compared with the received ones. It
# reads the received files and BUILDINFO.txt's fields, and hands on what it
# proved.

# The step's own state that a helper sets for it: whether the commit's
# packaging failed, where its build did not (run_rebuild); the cross
# compiler that the commit's toolchain names (check_out_commit).
packaging_failed='' commit_compiler=''

# not_rebuilt FINDING [REMEDY]: neither rebuild step could be made, as
# FINDING says.
not_rebuilt() {
  step "rebuilt $program" "not checked" "$@"
  step "rebuilt zip" "not checked" "$@"
}

# The rebuild, as BUILDINFO.txt says it was built: the commit checked out
# here by git alone, then built, in a sandbox and within limits, by
# rebuild.sh, which hands back what the commit made; then test.exe and the
# zip compared with the received ones. Nothing of the receiver's (their
# files, sockets, environment, git settings) reaches the commit's code.
rebuild() {
  local commit=${given[Commit]} results=$scratch/rebuilt
  packaging_failed=''
  may_rebuild || return 0
  check_out_commit || return 0
  local received_exe
  received_exe=$(program_unsigned)
  confine
  choose_where_to_build
  if [ ${#root_unchecked[@]} -gt 0 ]; then
    not_rebuilt "${root_unchecked[@]}"
    return 0
  fi
  if [ -n "$debian_root" ]; then
    confine "$debian_root"
    if [ ${#sandbox[@]} -eq 0 ]; then
      not_rebuilt "the Debian root of the tools that $buildinfo names could not be built in: $unconfined"
      return 0
    fi
  else
    tools_here || return 0
  fi
  run_rebuild || return 0
  local same_exe='' tools remade=$results/zip remade_name=''
  [ -z "$received_exe" ] || ! cmp -s "$results/program" "$received_exe" || same_exe=yes
  [ ! -f "$results/zip-name" ] || remade_name=$(<"$results/zip-name")
  [ -f "$remade" ] || remade=''
  mkdir "$scratch/remade"
  [ -z "$remade" ] || take_entry "$remade" "$remade_name" "$buildinfo" "$scratch/remade"
  tools=$(tools_differ "$scratch/remade/$buildinfo")
  judge_program
  judge_zip
}

# may_rebuild: whether the commit may be built here, and can be: every step
# above passed, it is published, and this machine has what it takes; else
# both rebuild steps say why not.
may_rebuild() {
  local build_type
  build_type=${given[Build-Type]}
  if [ "$commit" = none ]; then
    not_rebuilt "$buildinfo names no commit to build: Commit: none"
  elif [ "${given[Tree]}" != "as committed" ]; then
    not_rebuilt "$buildinfo says that $program was built with changes to the commit: Tree: $(shown "${given[Tree]}")"
  elif [[ ! $build_type =~ ^[A-Za-z]+$ ]]; then
    not_rebuilt "$buildinfo names no build type: Build-Type: $(shown "$build_type")"
  elif [ "$signed" = unknown ]; then
    not_rebuilt "whether $program is signed is not known without osslsigncode"
  elif [ "$failed" -gt 0 ] || [ "$unchecked" -gt 0 ]; then
    not_rebuilt "no code of the commit is run here before every step above has passed"
  else
    local publishing=''
    if ! command -v git >/dev/null; then
      not_rebuilt "the rebuild takes git, not installed here:" "scripts/install-deps installs all that it takes, then check again"
    elif ! git -C "$source_repository" rev-parse --git-dir >"$scratch/git.log" 2>&1; then
      not_rebuilt "$(shown "$source_repository") (--source) cannot be read as a git repository: git said: $(shown "$(grep -m 1 'fatal' "$scratch/git.log" || head -n 1 "$scratch/git.log")")"
    elif ! git -C "$source_repository" cat-file -e "$commit^{commit}" 2>/dev/null; then
      not_rebuilt "$buildinfo names the commit $commit, which $(shown "$source_repository") does not have:" "fetch it there, or give the repository that has it with --source"
    elif ! publishing=$(published "$commit"); then
      not_rebuilt "$buildinfo names the commit $commit, which $(shown "$source_repository") holds but does not publish: ${publishing%%$'\n'*}" \
        "${publishing#*$'\n'}"
    elif ! room "$scratch" "$rebuild_kilobytes"; then
      not_rebuilt "the disk that holds $temporary (TMPDIR) has $(free_kilobytes "$scratch") kB free, and the rebuild takes about $rebuild_kilobytes kB:" "make room there, or set TMPDIR to a folder with room, then check again"
    else
      return 0
    fi
  fi
  return 1
}

# alone_git: git with none of the receiver's settings (their line ends,
# attributes, filters and hooks), as a clone anywhere would be.
alone_git=(env GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_ATTR_NOSYSTEM=1
  GIT_TERMINAL_PROMPT=0 HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent
  git -c core.autocrlf=false -c core.eol=lf -c core.attributesFile=/dev/null
  -c core.hooksPath=/dev/null -c init.templateDir= -c advice.detachedHead=false)

# check_out_commit: the commit alone, fetched from the source repository
# and checked out into checkout, with git's settings of no one's, and the
# cross compiler that its toolchain names in commit_compiler. Where it
# cannot be checked out, both rebuild steps say why.
check_out_commit() {
  local checkout=$scratch/checkout
  if ! quietly "$scratch/checkout.log" "${alone_git[@]}" init --quiet -- "$checkout" ||
    ! quietly "$scratch/checkout.log" "${alone_git[@]}" -C "$checkout" fetch --quiet --no-tags \
      --depth=1 -- "$source_repository" "$commit" ||
    ! quietly "$scratch/checkout.log" "${alone_git[@]}" -C "$checkout" checkout --quiet \
      --detach "$commit"; then
    not_rebuilt "the commit $commit could not be checked out here: $(shown "$(cat "$scratch/checkout.log")")$(disk_note)"
    return 1
  fi
  # Read from git's own store: a file of the commit's may be a link.
  commit_compiler=$("${alone_git[@]}" -C "$checkout" show "$commit:cmake/x86_64-w64-mingw32.cmake" \
    2>/dev/null | head -c 100000 |
    sed -n 's/^set(CMAKE_CXX_COMPILER \([A-Za-z0-9._+-]*\))$/\1/p')
}

# tools_here: whether this machine has what the rebuild takes with its own
# tools; else both rebuild steps say what is missing, and why no Debian
# root of the tools named was used instead, where one was wanted.
tools_here() {
  local tool missing=() why=''
  [ -z "$root_refused" ] || why=" (a Debian root of the tools that $buildinfo names was not used: $root_refused)"
  for tool in cmake cpack ninja strip-nondeterminism; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    not_rebuilt "the rebuild takes ${missing[*]}, not installed here$why:" "scripts/install-deps installs all that it takes, then check again"
  elif [ -n "$commit_compiler" ] && ! command -v "$commit_compiler" >/dev/null; then
    not_rebuilt "the commit is built with the cross compiler $commit_compiler, which is not installed here$why:" "scripts/install-deps installs it (Debian's g++-mingw-w64-x86-64-win32), then check again"
  else
    return 0
  fi
  return 1
}

# program_unsigned: the received test.exe's path, its signature taken off
# where it has one (nothing, where it cannot be).
program_unsigned() {
  if [ -z "$signed" ]; then
    printf '%s' "$received/$program"
  elif osslsigncode remove-signature -in "$received/$program" -out "$scratch/unsigned.exe" \
    >"$scratch/remove.log" 2>&1 </dev/null; then
    printf '%s' "$scratch/unsigned.exe"
  fi
}

# run_rebuild: rebuild.sh run, confined where this machine allows it, within
# the time limit and, for all it writes, the size limit; what it hands back
# taken into results. Where the commit's build did not end, or did not
# build, both rebuild steps say why, and so does a packaging that failed.
run_rebuild() {
  local command epoch=''
  [ "${given[Entries-Time-From]}" != SOURCE_DATE_EPOCH ] || epoch=${given[Entries-Time]}
  local path=$PATH
  [ -z "$debian_root" ] || path=/usr/bin:/bin
  local arguments=("$program" "${given[Build-Type]}" "${given[Source-Address]}" "$epoch" "$path")
  if [ ${#sandbox[@]} -gt 0 ]; then
    command=("${sandbox[@]}" bash /verifier/rebuild.sh /rebuild /checkout /received
      "${arguments[@]}" yes)
  else
    # What the verdict says: the commit's code ran unconfined, and why.
    ran_unconfined=$unconfined
    mkdir "$scratch/rebuild"
    command=(bash "$clone/release/rebuild.sh" "$scratch/rebuild" "$scratch/checkout"
      "$received" "${arguments[@]}" no)
  fi
  local ended=0
  within_limits "$scratch/rebuilt.stream" "${command[@]}" || ended=$?
  mkdir "$results"
  take_results "$scratch/rebuilt.stream" "$results"
  local stage status=0 free=''
  [ ! -f "$results/free" ] || free=$(<"$results/free")
  if [ "$ended" -eq 124 ]; then
    not_rebuilt "the commit's build went past its time limit, $time_limit seconds (--time-limit), and was stopped, which says nothing of the zip"
    return 1
  fi
  if [ -f "$results/statuses" ]; then
    read -r stage status < <(grep -v ' 0$' "$results/statuses") || :
  fi
  if [ ! -s "$results/statuses" ]; then
    not_rebuilt "the rebuild stopped before the commit's build began, which says nothing of the zip: $(shown "$(head -n 2 "$scratch/rebuilt.err")")$(disk_note)"
  elif [[ $free =~ ^[0-9]+$ ]] && [ "$free" -lt 1024 ] && [ -n "$stage" ]; then
    not_rebuilt "the commit's build went past its size limit, $((rebuild_bytes / 1024 / 1024)) MB for all that it writes, and its $stage stopped, which says nothing of the zip"
  elif [ "$stage" = configure ] || [ "$stage" = build ]; then
    not_rebuilt "the commit $commit did not build here, which says nothing of the zip: its $stage ended with status $status: $(shown "$(first_error "$results/$stage.log")")$(disk_note)"
  else
    [ "$stage" != package ] || packaging_failed=yes
    [ -f "$results/program" ] || {
      not_rebuilt "the commit's build made no $program, which says nothing of the zip"
      return 1
    }
    return 0
  fi
  return 1
}

# first_error LOG: the first error that LOG tells, and the two lines after
# it; else its last three lines (blank ones left out).
first_error() {
  local lines
  lines=$(grep -v '^ *$' "$1" 2>/dev/null) || :
  grep -m 1 -A 2 -i 'error' <<<"$lines" || tail -n 3 <<<"$lines"
}

# within_limits OUT COMMAND...: COMMAND run with its standard output in OUT,
# which no file it writes may pass rebuild_bytes; its status, or 124 where it
# went past time_limit seconds and was stopped (with all it started, which
# bubblewrap ends with it).
within_limits() {
  local out=$1
  shift
  (ulimit -f $((rebuild_bytes / 1024)) 2>/dev/null || :
    exec setsid -w env -i "PATH=$PATH" "$@") >"$out" 2>"$scratch/rebuilt.err" </dev/null &
  running=$!
  sleep "$time_limit" &
  timer=$!
  wait -n "$running" "$timer" 2>/dev/null || :
  local status=0
  if kill -0 "$running" 2>/dev/null && ! kill -0 "$timer" 2>/dev/null; then
    kill -KILL -- "-$running" 2>/dev/null || :
    wait "$running" 2>/dev/null || :
    status=124
  else
    kill "$timer" 2>/dev/null || :
    wait "$running" || status=$?
  fi
  wait "$timer" 2>/dev/null || :
  running='' timer=''
  return "$status"
}

# take_results STREAM FOLDER: what rebuild.sh handed back, each file of it
# into FOLDER under its name, as long as its name is one it hands back and
# its size is within that file's bound; the rest is left.
take_results() {
  local name size sum=0 entry
  for entry in "${entries[@]}"; do sum=$((sum + ${largest_of[$entry]})); done
  local -A bound_of=([statuses]=200 [configure.log]=100000 [build.log]=100000
    [package.log]=100000 [free]=30 [program]=${largest_of[$program]} [zip-name]=200
    [zip]=$sum)
  while read -r name size; do
    if [ -z "${bound_of[$name]-}" ] || [[ ! $size =~ ^[0-9]{1,10}$ ]] ||
      [ "$size" -gt "${bound_of[$name]}" ] || [ -e "$2/$name" ]; then
      break
    fi
    head -c "$size" >"$2/$name"
  done <"$1"
}

# take_entry ZIP NAME ENTRY FOLDER: the file ENTRY of the release NAME.zip
# that ZIP is, into FOLDER/ENTRY, within its bound.
take_entry() {
  (ulimit -f $((${largest_of[$3]} / 1024 + 1)) &&
    exec unzip -p "$1" "${2%.zip}/$3") >"$4/$3" 2>/dev/null </dev/null || :
}

# judge_program: the step of the rebuilt test.exe.
judge_program() {
  if [ -z "$received_exe" ]; then
    step "rebuilt $program" failed "the signature could not be taken off $program: $(shown "$(cat "$scratch/remove.log")")"
  elif [ -n "$same_exe" ]; then
    step "rebuilt $program" passed "the commit $commit gives the zip's $program${signed:+, its signature taken off}, built $where_built"
  elif [ -n "$tools" ]; then
    step "rebuilt $program" "not checked" "the commit gives another $program here, built with other tools than those $buildinfo names, which may be why: $tools${root_refused:+ (a Debian root of those was not used: $root_refused)}:" "check with those"
    differs+=("$program differs from the commit's, built again here with other tools")
  else
    step "rebuilt $program" failed "the commit $commit gives another $program than the zip's${signed:+, its signature taken off}$(how_they_differ "$results/program" "$received_exe")"
  fi
}

# judge_zip: the step of the zip made again, and what the rebuild proved.
judge_zip() {
  if [ -n "$packaging_failed" ] || [ -z "$remade" ]; then
    step "rebuilt zip" "not checked" "the commit's packaging could not make the zip again here: $(shown "$(grep -A3 'Error' "$results/package.log" 2>/dev/null | head -n 8)")$(disk_note)"
  elif [ "$remade_name" != "$zip_name" ]; then
    step "rebuilt zip" failed "the commit makes the release $(shown "$remade_name"), and this zip's folder is $name"
  elif cmp -s "$remade" "$zip"; then
    step "rebuilt zip" passed "made again from the commit${signed:+ with the received signature}, it is the received zip, byte for byte"
    proved=("$zip_name is the commit $commit, built again here byte for byte $where_built" "${proved[@]}")
    return
  else
    local differ=() entry how=''
    for entry in "${entries[@]}"; do
      [ "$entry" = "$buildinfo" ] || take_entry "$remade" "$remade_name" "$entry" "$scratch/remade"
      cmp -s "$received/$entry" "$scratch/remade/$entry" || differ+=("$entry")
    done
    if [ ${#differ[@]} -eq 0 ]; then
      differ=("the zip's own bytes (its entries are the same)")
    else
      how=$(how_they_differ "$received/${differ[0]}" "$scratch/remade/${differ[0]}")
    fi
    if [ -n "$tools" ]; then
      step "rebuilt zip" "not checked" "made again here, it differs in: ${differ[*]}, and the tools here are not those $buildinfo names, which may be why: $tools:" "check with those"
      differs+=("the zip made again here differs in: ${differ[*]}")
    else
      step "rebuilt zip" failed "made again from the commit, it differs from the received zip in: ${differ[*]}$how"
    fi
  fi
  [ -z "$same_exe" ] ||
    proved=("its $program is the commit $commit's, built again here byte for byte" "${proved[@]}")
}

# published COMMIT: whether the source repository publishes COMMIT: it is on
# its HEAD's history, or on what the source address serves: the branches of
# the remote it was cloned from (its branch's upstream, else origin), as
# last fetched, and the tags that remote serves now, as git ls-remote asks
# it. A tag that fetching any other remote brought in counts for nothing.
# A repository with no remote is the publisher's own: its tags count. Where
# it does not publish COMMIT, it says why, and on a second line how to
# fetch it.
published() {
  local git=(git -C "$source_repository") tags remote='' branch
  local fetch="fetch the publisher's branch or tag there (git fetch ADDRESS BRANCH, then git checkout FETCH_HEAD; or git fetch ADDRESS tag TAG), then check again"
  "${git[@]}" merge-base --is-ancestor "$1" HEAD 2>/dev/null && return 0
  tags=$("${git[@]}" for-each-ref --contains "$1" --format='%(objectname) %(refname)' \
    refs/tags 2>/dev/null) || tags=''
  if [ -z "$("${git[@]}" remote 2>/dev/null)" ]; then
    [ -z "$tags" ] || return 0
    echo "it is on neither its HEAD's history nor a tag's, and only a published commit's code is run here:"$'\n'"$fetch"
    return 1
  fi
  branch=$("${git[@]}" symbolic-ref --quiet --short HEAD 2>/dev/null) &&
    remote=$("${git[@]}" config "branch.$branch.remote" 2>/dev/null) || remote=''
  [[ -n $remote && $remote != . ]] || remote=origin
  if ! "${git[@]}" config "remote.$remote.url" >/dev/null 2>&1; then
    echo "it is not on its HEAD's history, and it has no remote origin, the source address, whose branches and tags would publish it: only a published commit's code is run here:"$'\n'"$fetch"
    return 1
  fi
  [ -z "$("${git[@]}" for-each-ref --count=1 --contains "$1" "refs/remotes/$remote/" 2>/dev/null)" ] ||
    return 0
  local none
  none="it is on neither its HEAD's history, nor a branch of $(shown "$remote") (its source address), nor a tag that $(shown "$remote") serves, and only a published commit's code is run here:"$'\n'"$fetch"
  if [ -z "$tags" ]; then
    echo "$none"
    return 1
  fi
  local served
  if ! served=$(GIT_TERMINAL_PROMPT=0 timeout 60 "${git[@]}" ls-remote --tags --refs -- \
    "$remote" 2>"$scratch/ls-remote.log" </dev/null | tr '\t' ' '); then
    echo "it is under a tag, which $(shown "$remote") (its source address) could not be asked whether it serves: git said: $(shown "$(head -n 1 "$scratch/ls-remote.log")"): check again where it can be reached"
    return 1
  fi
  local line
  while IFS= read -r line; do
    [[ $'\n'$served$'\n' != *$'\n'"$line"$'\n'* ]] || return 0
  done <<<"$tags"
  echo "$none"
  return 1
}

# confine: sandbox, what runs rebuild.sh where the commit's code sees only
# what its build takes: the system's programs and libraries (/usr, and the
# folders of PATH that are no one's own), the commit's checkout, the
# received files and rebuild.sh, all read-only; a folder of its own of
# bounded size (a tmpfs, which goes with it); no network, no other process,
# no terminal, no socket and no file of the receiver's. Where this machine
# refuses it (a container's seccomp profile may refuse the namespaces) or
# bubblewrap is not installed, the commit's code runs as the receiver, and
# unconfined says why. With ROOT, a Debian root's folder, the system is
# the root's, and the programs of PATH are not shown.
confine() {
  local root=${1-}
  sandbox=() unconfined=''
  if ! command -v bwrap >/dev/null; then
    unconfined="bubblewrap is not installed (Debian's package bubblewrap)"
    return
  fi
  local system=(--ro-bind "$root/usr" /usr) folder
  for folder in /bin /sbin /lib /lib32 /lib64 /libx32; do
    if [ -L "$root$folder" ]; then
      system+=(--symlink "$(readlink "$root$folder")" "$folder")
    elif [ -d "$root$folder" ]; then
      system+=(--ro-bind "$root$folder" "$folder")
    fi
  done
  # The names of the compilers that Debian's alternatives give, the dynamic
  # linker's cache, the public certificates and settings of openssl, which
  # osslsigncode reads when it puts the received signature back on, dpkg's
  # list of packages, which BUILDINFO.txt names the tools by, and the name
  # of the system's release, which it names too.
  for folder in /etc/alternatives /etc/ld.so.cache /etc/ld.so.conf /etc/ld.so.conf.d \
    /etc/ssl/certs /etc/ssl/openssl.cnf /var/lib/dpkg /etc/os-release; do
    system+=(--ro-bind-try "$root$folder" "$folder")
  done
  # In a root, its own programs alone.
  local folders=()
  [ -n "$root" ] || IFS=: read -ra folders <<<"$PATH"
  for folder in "${folders[@]}"; do
    ! program_folder "$folder" || system+=(--ro-bind "$folder" "$folder")
  done
  # A bubblewrap before 0.9 cannot bound a tmpfs: there each file the build
  # writes is bounded instead (within_limits).
  local size
  for size in "--size $rebuild_bytes" ''; do
    # shellcheck disable=SC2206 # the option and its value, or nothing
    # Nowhere else to write: the root and /dev read-only, /dev/shm bounded.
    local box=(bwrap --unshare-all --die-with-parent --new-session "${system[@]}"
      --dev /dev --proc /proc $size --tmpfs /rebuild --symlink rebuild/tmp /tmp
      ${size:+--size 1048576} --tmpfs /dev/shm --remount-ro /dev
      --ro-bind "$scratch/checkout" /checkout --ro-bind "$received" /received
      --ro-bind "$clone/release/rebuild.sh" /verifier/rebuild.sh --remount-ro /
      ${root:+--setenv PATH /usr/bin:/bin} --chdir /rebuild --)
    if env -i "PATH=$PATH" "${box[@]}" true >"$scratch/sandbox.log" 2>&1 </dev/null; then
      sandbox=("${box[@]}")
      return
    fi
  done
  unconfined="this machine refuses bubblewrap's sandbox: $(shown "$(head -n 1 "$scratch/sandbox.log")")"
}

# program_folder FOLDER: whether FOLDER, of PATH, may be shown to the commit's
# code: a folder from /, of programs, that is not /usr's (shown whole), nor
# one of the system's folders of data, nor holds or lies in the receiver's
# home or the check's scratch folder.
program_folder() {
  local folder=${1%/} home
  home=$(cd ~ 2>/dev/null && pwd -P) || home=''
  [[ $folder == /?* && -d $folder ]] || return 1
  folder=$(cd "$folder" 2>/dev/null && pwd -P) || return 1
  case $folder in
    / | /usr | /usr/* | /bin | /sbin | /lib* ) return 1 ;;
    /tmp | /var | /var/* | /run | /run/* | /etc | /etc/* | /dev | /dev/* | /proc | /proc/* | /sys | /sys/* | /home | /root) return 1 ;;
  esac
  [ -z "$home" ] || [[ $home/ != "$folder"/* && $folder/ != "$home"/* ]] || return 1
  [[ $scratch/ != "$folder"/* && $folder/ != "$scratch"/* ]]
}

# tools_differ BUILDINFO: where the tools that made the rebuild, as the
# remade BUILDINFO names them, are not those the received one names: each
# field that differs, with both versions; else nothing.
tools_differ() {
  [ -f "$1" ] || return 0
  local pattern ours theirs differ=() line
  pattern="^($(of_kind tool | paste -sd '|')): "
  theirs=$(grep -E "$pattern" "$scratch/buildinfo" || :)
  ours=$(tr -d '\r' <"$1" | grep -E "$pattern" || :)
  [ "$ours" != "$theirs" ] || return 0
  while IFS= read -r line; do
    local key=${line%%: *}
    local here
    here=$(grep -m 1 "^$key: " <<<"$ours" || :)
    [ "$line" = "$here" ] ||
      differ+=("$key: $(shown "${line#*: }") in $buildinfo, ${here#*: } here")
  done <<<"$theirs"
  local joined
  printf -v joined '%s; ' "${differ[@]}"
  printf '%s' "${joined%; }"
}

# disk_note: " (The disk ... is full ...)" when the scratch folder's disk
# has next to no room left; else nothing.
disk_note() {
  local free
  free=$(free_kilobytes "$scratch")
  if [ -n "$free" ] && [ "$free" -lt 1024 ]; then
    echo " (the disk that holds $temporary, TMPDIR, is full: $free kB free: make room there, or set TMPDIR to a folder with room)"
  fi
}
