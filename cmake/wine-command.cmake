# Writes the build tree's own Wine command, `wine` at its top: Wine with the
# project's settings (wine_settings), in the build tree's prefix, which it
# sets up first when that is not there or does not work:
#
#   build/windows-x64/wine [--prefix DIR] PROGRAM [ARG...]
#   build/windows-x64/wine --set-up DIR [WIDTHxHEIGHT]
#
# With --prefix, Wine runs in DIR instead, a prefix made beforehand; with
# --set-up, it makes or checks DIR and runs nothing. The command goes into
# wine_command.

# The shell's quoting of VALUE, whatever it holds.
function(shell_quote out value)
  string(REPLACE "'" "'\\''" value "${value}")
  set(${out} "'${value}'" PARENT_SCOPE)
endfunction()

get_filename_component(wine_folder "${CMAKE_CROSSCOMPILING_EMULATOR}" DIRECTORY)
find_program(WINESERVER NAMES wineserver HINTS "${wine_folder}" REQUIRED)
shell_quote(quoted_wine "${CMAKE_CROSSCOMPILING_EMULATOR}")
shell_quote(quoted_wineserver "${WINESERVER}")
shell_quote(quoted_cmake "${CMAKE_COMMAND}")
shell_quote(quoted_setup "${PROJECT_SOURCE_DIR}/cmake/wine-prefix.cmake")
shell_quote(quoted_prefix "${PROJECT_BINARY_DIR}/wine-prefix")
set(exports "")
foreach(setting IN LISTS wine_settings)
  string(FIND "${setting}" "=" equals)
  string(SUBSTRING "${setting}" 0 ${equals} variable)
  math(EXPR equals "${equals} + 1")
  string(SUBSTRING "${setting}" ${equals} -1 value)
  shell_quote(value "${value}")
  string(APPEND exports "export ${variable}=${value}\n")
endforeach()

set(wine_command "${PROJECT_BINARY_DIR}/wine")
file(CONFIGURE OUTPUT "${wine_command}.in" @ONLY CONTENT [[#!/bin/sh
# Wine as this build runs it: with the project's settings, in the build
# tree's own prefix, which it sets up first when that is not there or does
# not work:
#
#   wine [--prefix DIR] PROGRAM [ARG...]
#   wine --set-up DIR [WIDTHxHEIGHT]
#
# With --prefix, Wine runs in DIR instead, a prefix made beforehand.
# --set-up makes or checks the prefix DIR, with a desktop of that size, and
# runs nothing. Wine's server keeps its socket in a temporary folder of this
# run's own, which goes when the run ends, however it ends; so does that
# server. Made by the build from cmake/wine-command.cmake.
set -eu
@exports@export WINEDEBUG="@wine_quiet@${WINEDEBUG:+,$WINEDEBUG}"
wine=@quoted_wine@
set_up() {
  @quoted_cmake@ -DWINE="$wine" -DWINESERVER=@quoted_wineserver@ \
    -DPREFIX="$1" ${2:+-DDESKTOP="$2"} -P @quoted_setup@
}

temporary=${TMPDIR:-/tmp}
TMPDIR=$(mktemp -d "$temporary/wine.XXXXXX" 2>/dev/null) || {
  echo "$0: cannot make a temporary folder in $temporary (TMPDIR)" >&2
  exit 1
}
export TMPDIR
unset WINEPREFIX
# shellcheck disable=SC2317 # run by the trap
end_run() {
  trap '' INT TERM HUP
  if [ -n "${WINEPREFIX-}" ]; then
    @quoted_wineserver@ -k 2>/dev/null || :
  fi
  rm -rf "$TMPDIR"
}
trap end_run EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

case ${1-} in
  --set-up)
    [ "$#" -ge 2 ] || { echo "usage: $0 --set-up DIR [WIDTHxHEIGHT]" >&2; exit 2; }
    export WINEPREFIX="$2"
    set_up "$2" "${3-}"
    exit ;;
  --prefix)
    [ "$#" -ge 3 ] || { echo "usage: $0 --prefix DIR PROGRAM [ARG...]" >&2; exit 2; }
    export WINEPREFIX="$2"
    shift 2 ;;
  *)
    export WINEPREFIX=@quoted_prefix@
    set_up "$WINEPREFIX" ;;
esac
status=0
"$wine" "$@" || status=$?
exit "$status"
]])
file(COPY_FILE "${wine_command}.in" "${wine_command}" ONLY_IF_DIFFERENT)
file(REMOVE "${wine_command}.in")
file(CHMOD "${wine_command}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE
  OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
