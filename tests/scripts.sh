#!/usr/bin/env bash
# The project's own commands in scripts/, as a newcomer types them, each in
# a copy of the project of the case's own (lib.sh says how cases run):
# scripts.sh --list | CASE
# SOURCE_DIR names the project's source tree.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

# The commands, by variant name.
# shellcheck disable=SC2034
{
  command__run=(run)
  command__test=(test)
  command__install_deps=(install-deps)
  command__check_style=(check-style)
  command__bench=(bench)
}

begin_case() {
  : "${SOURCE_DIR:?}"
  mkdir project
  cp -r "$SOURCE_DIR/scripts" "$SOURCE_DIR/.clang-format" project/
}

# run_script NAME [ARG...]: scripts/NAME in the copy, with its stdout in
# ./out, its stderr in ./err and its exit status in status.
run_script() {
  local name=$1
  shift
  status=0
  project/scripts/"$name" "$@" </dev/null >out 2>err || status=$?
}

# Each answers --help and -h with its usage, and does nothing else.
case_command() {
  local -n name=command__$1
  local option
  for option in --help -h; do
    run_script "$name" "$option"
    expect_status "$status" 0
    expect "$name $option gave no usage: $(cat out)" \
      grep -qx "usage: scripts/$name .*" out
    expect_bytes err ''
  done

  # Anything else is refused, named, before anything is built or installed.
  run_script "$name" --bogus
  expect_status "$status" 2
  expect_bytes out ''
  expect "$name did not name --bogus: $(cat err)" \
    grep -qF -- "unknown argument: --bogus" err
  expect "$name built something: $(ls project)" [ ! -e project/build ]
}

# The style check names each file that is not as it should be, and fails;
# on files that are, it passes.
# shellcheck disable=SC2016 # the scripts written here are to hold the $
case_style_check() {
  git -C project init -q
  printf '#include <cstdio>\n\nint main() { return std::puts("x") < 0; }\n' \
    >project/good.cpp
  printf '#!/bin/sh\necho "$1"\n' >project/good.sh
  git -C project add -A
  run_script check-style
  expect_status "$status" 0

  printf '#include  <cstdio>\n' >project/spaced.cpp
  printf '#!/bin/sh\nls $HOME\n' >project/unquoted.sh
  run_script check-style
  expect_status "$status" 1
  local file
  for file in spaced.cpp unquoted.sh; do
    expect "check-style did not name $file: $(cat err)" grep -qF "$file" err
  done
  expect "check-style named a file that is as it should be: $(cat err)" \
    not grep -qE 'good\.(cpp|sh)' err
}

main "$@"
