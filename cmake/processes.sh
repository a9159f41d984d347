# shellcheck shell=sh
# What the Wine command and the tests share of the machine's processes;
# sourced, not run. POSIX sh, as the Wine command is.

# processes_holding VARIABLE=VALUE [below]: the ids of the processes whose
# environment holds VARIABLE=VALUE, one a line; with below, also those
# whose VARIABLE is a folder inside VALUE. One grep reads every environment:
# a process or two for each of the machine's would take seconds on a busy
# one. (One that has ended and is not yet reaped has no environment left
# to find.)
processes_holding() {
  processes_pattern=$(printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g')
  [ "${2-}" != below ] || processes_pattern="$processes_pattern(/.*)?"
  # shellcheck disable=SC2013 # /proc/ID/environ, which splits at nothing
  for processes_file in $(grep -lszE -- "^$processes_pattern\$" /proc/[0-9]*/environ); do
    processes_file=${processes_file#/proc/}
    echo "${processes_file%/environ}"
  done
}
