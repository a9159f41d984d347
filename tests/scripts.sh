#!/usr/bin/env bash
# The project's own commands in scripts/, as a newcomer types them, each in
# a copy of the project of the case's own (lib.sh says how cases run):
# scripts.sh --list | CASE
# SOURCE_DIR names the project's source tree.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

# The commands, by variant name: their paths in the project.
# shellcheck disable=SC2034
{
  command__run=(scripts/run)
  command__test=(scripts/test)
  command__install_deps=(scripts/install-deps)
  command__check_style=(scripts/check-style)
  command__bench=(scripts/bench)
  command__release=(scripts/release)
  command__verify_release=(scripts/verify-release)
  command__ci=(.ci/run)
}

begin_case() {
  : "${SOURCE_DIR:?}"
  mkdir project
  cp -r "$SOURCE_DIR/scripts" "$SOURCE_DIR/.ci" "$SOURCE_DIR/release" \
    "$SOURCE_DIR/.clang-format" "$SOURCE_DIR/.cmake-format.py" project/
}

# run_script PATH [ARG...]: the command at PATH in the copy (scripts/NAME
# when PATH is a bare NAME), with its stdout in ./out, its stderr in ./err
# and its exit status in status.
run_script() {
  local path=$1
  shift
  [[ $path == */* ]] || path=scripts/$path
  status=0
  project/"$path" "$@" </dev/null >out 2>err || status=$?
}

# A developer's clone whose git turns LF into CR LF (core.autocrlf=true,
# Git for Windows' default) still has LF line ends in every text file, as
# its shell and CMake take them, and the binary ones as committed.
case_clone_with_crlf_settings() {
  copy_source source --exclude=./.git
  git -C source init -q
  git -C source add -A
  git -C source -c user.name=Tester -c user.email=tester@example.org \
    commit -q -m "The source" || fail "git commit failed"
  git -c core.autocrlf=true clone -q source clone 2>clone.log ||
    fail "git clone failed: $(cat clone.log)"
  git -C clone ls-files --eol >eol
  expect "a file of the clone has CR LF line ends: $(grep -E 'w/(crlf|mixed)' eol)" \
    not grep -qE 'w/(crlf|mixed)' eol
  expect "the clone differs from its commit: $(git -C clone status --short)" \
    [ -z "$(git -C clone status --porcelain)" ]
  expect "the clone's scripts do not run: $(bash clone/scripts/install-deps --help 2>&1)" \
    bash clone/scripts/install-deps --help
}

# remove_tree, which the scripts and the cases end with, takes a tree
# with read-only folders in it, as a build or a copy of one leaves them,
# for a user who is not root: here as root without its power to override
# permissions, where the suite runs as root.
case_remove_tree_takes_read_only_folders() {
  mkdir -p tree/read-only/inner
  echo kept >tree/read-only/inner/file
  chmod a-w tree/read-only/inner tree/read-only
  local as_a_user=()
  [ "$(id -u)" -ne 0 ] || as_a_user=(setpriv --inh-caps=-all --bounding-set=-all --)
  # shellcheck disable=SC2016 # for that bash to expand
  "${as_a_user[@]}" bash -c 'source "$1"; remove_tree tree' sh "$SOURCE_DIR/scripts/lib.sh" \
    2>remove.log || :
  expect "remove_tree left the tree: $(cat remove.log; ls -lR tree 2>&1)" [ ! -e tree ]
}

# Each answers --help and -h with its usage, and does nothing else.
case_command() {
  local -n name=command__$1
  local option
  for option in --help -h; do
    run_script "$name" "$option"
    expect_status "$status" 0
    expect_seeing out "$name $option gave no usage" \
      grep -qx "usage: $name .*" out
    expect_bytes err ''
  done

  # Anything else is refused, named, before anything is built or installed.
  run_script "$name" --bogus
  expect_status "$status" 2
  expect_bytes out ''
  expect_seeing err "$name did not name --bogus" \
    grep -qF -- "unknown argument: --bogus" err
  expect "$name built something: $(ls project)" [ ! -e project/build ]
}

# Every workflow that runs a suite runs the step that checks its verdicts
# right after it: without that step a case missing from the run goes
# unseen. Read from the presets as CMake reads them.
case_workflows_check_their_verdicts() {
  cat >check.cmake <<'END'
cmake_policy(VERSION 3.25)
file(READ "${PRESETS}" presets)
string(JSON count LENGTH "${presets}" testPresets)
set(with_verdicts "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" testPresets ${i} name)
  list(APPEND names "${name}")
endforeach()
foreach(name IN LISTS names)
  if("${name}-verdicts" IN_LIST names)
    list(APPEND with_verdicts "${name}")
  endif()
endforeach()
string(JSON count LENGTH "${presets}" workflowPresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON workflow GET "${presets}" workflowPresets ${i} name)
  string(JSON steps LENGTH "${presets}" workflowPresets ${i} steps)
  math(EXPR last_step "${steps} - 1")
  foreach(j RANGE ${last_step})
    string(JSON type GET "${presets}" workflowPresets ${i} steps ${j} type)
    string(JSON step GET "${presets}" workflowPresets ${i} steps ${j} name)
    if(type STREQUAL "test" AND step IN_LIST with_verdicts)
      set(next "none")
      if(j LESS last_step)
        math(EXPR k "${j} + 1")
        string(JSON next GET "${presets}" workflowPresets ${i} steps ${k} name)
      endif()
      if(NOT next STREQUAL "${step}-verdicts")
        message("workflow ${workflow}: its test step ${step} is followed by ${next}, not ${step}-verdicts")
      endif()
      set(tests_${workflow} YES)
    endif()
  endforeach()
  if(tests_${workflow})
    message("workflow ${workflow}: runs a suite")
  endif()
endforeach()
END
  cmake -DPRESETS="$SOURCE_DIR/CMakePresets.json" -P check.cmake >out 2>&1 ||
    fail "the presets could not be read: $(cat out)"
  grep -v ': runs a suite$' out >wrong || :
  expect_seeing wrong "a workflow does not check its verdicts" [ ! -s wrong ]
  local workflow
  for workflow in host windows-x64 windows-x64-release; do
    expect_seeing out "the $workflow workflow runs no suite" \
      grep -qxF "workflow $workflow: runs a suite" out
  done
}

# Every command that the project's code says it needs is one that
# scripts/install-deps installs, or one of Debian's base system (a package
# of priority required or important), so that a fresh machine has it: those
# that the shell code checks for (command -v NAME ... ||, type -P, or a list of them
# in `for tool in`), and those that the CMake finds (find_program).
case_set_up_installs_what_is_used() {
  local source=$SOURCE_DIR shell=() cmake=()
  mapfile -t shell < <(cd "$source" && ls tests/*.sh scripts/* .ci/run release/*.sh cmake/*.sh.in)
  mapfile -t cmake < <(cd "$source" && ls -- CMakeLists.txt */CMakeLists.txt */*/CMakeLists.txt */*.cmake 2>/dev/null)
  (
    cd "$source"
    sed -n 's/.*\(command -v\|type -P\) "\{0,1\}\([A-Za-z][A-Za-z0-9_.+-]*\)"\{0,1\} >\/dev\/null *||.*/\2/p' "${shell[@]}"
    sed -n 's/^ *for tool in \([a-z][a-z0-9 _.+-]*\); do$/\1/p' "${shell[@]}" | tr ' ' '\n'
    sed -n 's/.*find_program([A-Za-z_]* \(NAMES \)\{0,1\}\([A-Za-z][A-Za-z0-9_.+-]*\).*/\2/p' "${cmake[@]}"
  ) | sort -u >used
  expect_seeing used "no command found in the project's code" \
    [ "$(wc -l <used)" -gt 10 ]
  # The table's packages and commands.
  sed -n 's/^  "\([^ ]*\) *\([^ ]*\) .*/\1 \2/p' "$source/scripts/install-deps" >table
  local command path package priority missing=()
  while read -r command; do
    if grep -q " \(.*/\)\{0,1\}$command\$" table; then continue; fi
    path=$(command -v "$command") || { missing+=("$command (not installed here)"); continue; }
    package=$(dpkg-query -S "$(readlink -f "$path")" 2>/dev/null ||
      dpkg-query -S "/bin/${path##*/}" 2>/dev/null) || package=''
    package=${package%%:*}
    grep -q "^$package " table && continue
    priority=$(dpkg-query -W -f '${Priority}' "$package" 2>/dev/null) || priority=''
    case $priority in required | important) continue ;; esac
    missing+=("$command (Debian's ${package:-?}, priority ${priority:-?})")
  done <used
  expect "scripts/install-deps does not install: ${missing[*]}" \
    [ ${#missing[@]} -eq 0 ]
}

# The style check names each file that is not as it should be, and fails;
# on files that are, it passes: in every folder, tests/ and cmake/ too.
# (The copy's own release/ is not needed here, and CI checks the project's
# files themselves.)
# shellcheck disable=SC2016 # the scripts written here are to hold the $
case_style_check() {
  rm -r project/release
  git -C project init -q
  printf '#include <cstdio>\n\nint main() { return std::puts("x") < 0; }\n' \
    >project/good.cpp
  printf '#!/bin/sh\necho "$1"\n' >project/good.sh
  printf 'set(x 1)\n' >project/good.cmake
  git -C project add -A
  run_script check-style
  expect_status "$status" 0
  expect_seeing out "check-style did not say what it checked" grep -qxE \
    'Style: 1 C\+\+, [0-9]+ CMake and [0-9]+ shell files checked; all are as they should be\.' out

  printf '#include  <cstdio>\n' >project/spaced.cpp
  printf 'set( x  1)\n' >project/spaced.cmake
  mkdir -p project/sub
  printf 'set( x  1)\n' >project/sub/CMakeLists.txt
  # Formatted, but with a lint finding: a command that says nothing of what
  # it does.
  printf 'add_custom_command(TARGET x POST_BUILD COMMAND true)\n' \
    >project/CMakeLists.txt
  printf '#!/bin/sh\nls $HOME\n' >project/unquoted.sh
  # The project's commands have no .sh, and CI's is .ci/run.
  printf '#!/bin/sh\nls $HOME\n' >project/scripts/unquoted
  printf '#!/bin/sh\nls $HOME\n' >project/.ci/run
  mkdir project/tests project/cmake
  printf '#!/bin/sh\nls $HOME\n' >project/tests/unquoted.sh
  printf '#!/bin/sh\nls $HOME\n' >project/cmake/unquoted.sh.in
  printf 'set( x  1)\n' >project/cmake/spaced.cmake
  printf '#include  <cstdio>\n' >project/tests/spaced.h
  run_script check-style
  expect_status "$status" 1
  local file
  for file in spaced.cpp spaced.cmake CMakeLists.txt sub/CMakeLists.txt unquoted.sh \
    scripts/unquoted .ci/run tests/unquoted.sh cmake/unquoted.sh.in \
    cmake/spaced.cmake tests/spaced.h; do
    expect_seeing err "check-style did not name $file" grep -qF "$file" err
  done
  expect_seeing err "check-style named a file that is as it should be" \
    not grep -qE 'good\.(cpp|sh|cmake)' err

  # --fix says what it formatted, and then that it formatted nothing.
  run_script check-style --fix
  expect_status "$status" 0
  expect_seeing out "check-style --fix did not name what it formatted" grep -qxF \
    "Formatted 5 of 8 files: spaced.cpp tests/spaced.h cmake/spaced.cmake spaced.cmake sub/CMakeLists.txt" out
  run_script check-style --fix
  expect_seeing out "check-style --fix did not say it formatted nothing" grep -qxF \
    "Formatted nothing: 3 C++ and 5 CMake files were as they should be." out
}

# stand_in NAME [FAILING]: a stand-in for the command NAME in ./stand-ins,
# first on PATH, which writes its command line into ./ran, and whether it
# was handed the build's lock, and fails when the line holds FAILING.
stand_in() {
  mkdir -p stand-ins
  # shellcheck disable=SC2016 # expanded by the stand-in
  printf '%s\n' '#!/bin/sh' 'echo "${0##*/} $*" >>"$RAN"' \
    '[ ! -e /proc/self/fd/9 ] || echo "${0##*/} holds the lock" >>"$RAN"' \
    'case "$*" in *"$FAILING"*) [ -n "$FAILING" ] && exit 1 ;; esac' \
    'exit 0' >"stand-ins/$1"
  chmod +x "stand-ins/$1"
  export PATH=$work/stand-ins:$PATH RAN=$work/ran FAILING=${2-}
  : >ran
}

# scripts/test fails when either build's workflow fails, naming it, and
# runs the other all the same; what it runs does not hold the build's lock.
# shellcheck disable=SC2034
{
  test_fails__host=(host)
  test_fails__windows_x64=(windows-x64)
}
case_test_fails() {
  local -n failing=test_fails__$1
  stand_in cmake "--preset ${failing[0]}"
  run_script test
  expect_status "$status" 1
  expect_seeing err "scripts/test did not name ${failing[0]}" \
    grep -qx "FAILED: ${failing[0]}" err
  expect_seeing out "scripts/test did not end with its closing line" \
    [ "$(tail -n 1 out)" = "Cases: host, no tests run; windows-x64, no tests run." ]
  expect_seeing ran "scripts/test did not run both workflows" \
    [ "$(grep -c '^cmake --workflow' ran)" -eq 2 ]
  expect "what scripts/test ran held the build's lock" \
    not grep -q 'holds the lock' ran
}

# scripts/test ends with one line for the whole run: each build's cases
# passed, failed and not run, as its CTest summary and its verdicts' step
# count them (CTest counts a case not run among those passed, and puts
# the test's number before each line of the verdicts' step).
# A failed run's last lines name its failed cases, the first five of a
# build by name, then how many more, whichever build failed; and count the
# cases as the suite's last step counts them, not CTest's steps around them.
case_test_names_its_failed_cases() {
  mkdir -p stand-ins
  # shellcheck disable=SC2016 # expanded by the stand-in
  printf '%s\n' '#!/bin/sh' 'case "$*" in *"--preset host"*)' \
    '  printf "86%% tests passed, 7 tests failed out of 50\n\nThe following tests FAILED:\n"' \
    '  for i in 1 2 3 4 5 6 7; do printf "\t %2d - host.case_%d (Failed)\n" $i $i; done' \
    '  echo "50: FAIL: the last run gave no passing verdict for 7 of its 48 cases: they failed"' \
    '  echo "Errors while running CTest"; exit 8 ;;' \
    '*--workflow*) echo "100% tests passed, 0 tests failed out of 40"' \
    '  echo "40: All 38 cases gave a passing verdict in the last run." ;; esac' >stand-ins/cmake
  chmod +x stand-ins/cmake
  PATH=$work/stand-ins:$PATH run_script test
  expect_status "$status" 1
  expect_seeing err "scripts/test did not name the failed cases" \
    grep -qxF "FAILED: host: host.case_1, host.case_2, host.case_3, host.case_4, host.case_5 and 2 more" err
  expect_seeing out "scripts/test did not end with its closing line" \
    [ "$(tail -n 1 out)" = "Cases: host, 41 passed, 7 failed, 0 not run; windows-x64, 38 passed, 0 failed, 0 not run." ]
}

# Interrupted while its builds run, scripts/test stops them and names each
# build it stopped, with where its output so far is.
case_test_interrupted_names_the_builds() {
  mkdir -p stand-ins
  # shellcheck disable=SC2016 # expanded by the stand-in
  printf '%s\n' '#!/bin/sh' 'case "$*" in *--workflow*)' \
    "  touch \"\$STARTED.\$\$\"; exec sleep 4325$$ ;; esac" >stand-ins/cmake
  chmod +x stand-ins/cmake
  # shellcheck disable=SC2065 # the command scripts/test, not test(1)
  STARTED=$work/started PATH=$work/stand-ins:$PATH project/scripts/test \
    </dev/null >out 2>err &
  local test=$!
  wait_for "$test" "the builds did not start: $(cat err)" both_started
  kill -TERM "$test"
  status=0
  wait "$test" || status=$?
  expect_status "$status" 143
  expect_seeing err "scripts/test did not name the builds it stopped" grep -qF \
    "scripts/test: interrupted: " err
  local build
  for build in host windows-x64; do
    expect_seeing err "scripts/test did not name $build" \
      grep -qF "$build (its output so far: build/$build.log)" err
  done
  wait_until 10 "scripts/test left its builds running" not sleeping "4325$$"
}

# both_started: whether the stand-in cmake of each build has begun.
both_started() {
  local started=("$work"/started.*)
  [ ${#started[@]} -eq 2 ] && [ -e "${started[0]}" ]
}

case_test_ends_saying_what_it_did() {
  mkdir -p stand-ins
  # shellcheck disable=SC2016 # expanded by the stand-in
  printf '%s\n' '#!/bin/sh' 'case "$*" in *--workflow*)' \
    '  echo "100% tests passed, 0 tests failed out of 40"' \
    '  echo "41: 3 of the 40 cases could not run on this machine, and were not run:"' \
    '  echo "100% tests passed, 0 tests failed out of 1" ;; esac' >stand-ins/cmake
  chmod +x stand-ins/cmake
  PATH=$work/stand-ins:$PATH run_script test
  expect_status "$status" 0
  expect_seeing out "scripts/test did not end with its closing line" \
    [ "$(tail -n 1 out)" = "Cases: host, 37 passed, 0 failed, 3 not run; windows-x64, 37 passed, 0 failed, 3 not run: all passed." ]
}

# .ci/run fails when the style check or the tests fail, naming which, and
# runs the tests either way; it also asks each build's verdicts itself, so
# that a test command that passes with cases failing does not pass CI. With
# all of it passing, it passes.
# shellcheck disable=SC2034
{
  ci_run__style_fails=(check-style "CI FAILED: style" 1)
  ci_run__tests_fail=(test "CI FAILED: tests" 1)
  ci_run__host_verdicts_missing=(host-verdicts "CI FAILED: host-verdicts" 1)
  ci_run__windows_verdicts_missing=(windows-x64-verdicts
    "CI FAILED: windows-x64-verdicts" 1)
  ci_run__both_pass=(none "" 0)
}
case_ci_run() {
  local -n row=ci_run__$1
  local step
  for step in install-deps check-style test; do
    # shellcheck disable=SC2016 # expanded by the stand-in
    printf '%s\n' '#!/bin/sh' 'echo "${0##*/}" >>"$RAN"' \
      "[ \"\${0##*/}\" != \"${row[0]}\" ]" >"project/scripts/$step"
  done
  stand_in ctest "--preset ${row[0]}"
  mkdir -p project/build
  status=0
  project/.ci/run </dev/null >out 2>err || status=$?
  expect_status "$status" "${row[2]}"
  expect_seeing err "CI did not say '${row[1]}'" grep -qxF -- "${row[1]}" \
    <(if [ -n "${row[1]}" ]; then cat err; else echo; fi)
  expect_bytes ran 'install-deps\ncheck-style\ntest\nctest --preset host-verdicts\nctest --preset windows-x64-verdicts\n'
}

# scripts/install-deps installs each package that dpkg does not say is
# installed, the whole of its status: "install ok installed", and each
# that dpkg does not know at all, as on a fresh machine (dpkg-query then
# fails, naming it); and installs only what it names, not what those
# packages recommend.
# shellcheck disable=SC2034
{
  install_deps__not_installed=("install ok not-installed" all)
  install_deps__config_files_left=("deinstall ok config-files" all)
  install_deps__all_installed=("install ok installed" none)
  install_deps__unknown_to_dpkg=(unknown all)
}
case_install_deps() {
  local -n row=install_deps__$1
  stand_in apt-get
  # Each package it is asked of has that status, or none that dpkg knows.
  # shellcheck disable=SC2016 # expanded by the stand-in
  local answer="printf '%s %s\\n' \"\$word\" '${row[0]}'"
  # shellcheck disable=SC2016 # expanded by the stand-in
  [ "${row[0]}" != unknown ] ||
    answer='echo "dpkg-query: no packages found matching $word" >&2; unknown=1'
  # shellcheck disable=SC2016 # expanded by the stand-in
  printf '%s\n' '#!/bin/sh' 'echo "${0##*/} $*" >>"$RAN"' 'unknown=0' 'for word; do' \
    "  case \$word in -*) ;; *) $answer ;; esac" \
    'done' 'exit $unknown' >stand-ins/dpkg-query
  printf '%s\n' '#!/bin/sh' 'echo 0' >stand-ins/id
  chmod +x stand-ins/dpkg-query stand-ins/id
  run_script install-deps
  expect_status "$status" 0
  local packages
  packages=$(sed -n '/^needed=(/,/^)/s/^  "\([^ ]*\) .*/\1/p' project/scripts/install-deps |
    tr '\n' ' ')
  if [ "${row[1]}" = all ]; then
    expect_seeing ran "install-deps did not install every package, and only those, without what they recommend" \
      grep -qxF "apt-get install -y --no-install-recommends ${packages% }" ran
  else
    expect_seeing ran "install-deps ran apt-get with all installed" \
      not grep -q '^apt-get' ran
  fi
}

# Where there is no apt-get, install-deps says what to install by hand,
# naming each command this machine lacks: here openssl, which is also the
# name of a function of the scripts' own.
case_install_deps_without_apt_get() {
  local folder folders command commands=()
  local -A seen=()
  mkdir path
  IFS=: read -ra folders <<<"$PATH"
  for folder in "${folders[@]}"; do
    for command in "$folder"/*; do
      if [ ! -x "$command" ] || [ -n "${seen[${command##*/}]-}" ]; then continue; fi
      seen[${command##*/}]=yes
      case ${command##*/} in apt-get | openssl) ;; *) commands+=("$command") ;; esac
    done
  done
  ln -s -- "${commands[@]}" path/
  PATH=$work/path run_script install-deps
  expect_status "$status" 1
  expect_seeing err "install-deps did not say that there is no apt-get" \
    grep -qxF "scripts/install-deps: there is no apt-get here; install by hand:" err
  expect_seeing err "install-deps did not name openssl" grep -qxF "  OpenSSL (openssl)" err
}

main "$@"
