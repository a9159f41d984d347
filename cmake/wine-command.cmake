# Writes the build tree's own Wine command, `wine` at its top: Wine with the
# project's settings (wine_settings), in the build tree's prefix, which it
# sets up first when that is not there or does not work:
#
#   build/windows-x64/wine [--prefix DIR] PROGRAM [ARG...]
#
# With --prefix, Wine runs in DIR instead, a prefix made beforehand. The
# command goes into wine_command.

# The shell's quoting of VALUE, whatever it holds.
function(shell_quote out value)
  string(REPLACE "'" "'\\''" value "${value}")
  set(${out} "'${value}'" PARENT_SCOPE)
endfunction()

shell_quote(quoted_wine "${CMAKE_CROSSCOMPILING_EMULATOR}")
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
#
# With --prefix, Wine runs in DIR instead, a prefix made beforehand. Made by
# the build from cmake/wine-command.cmake.
set -e
@exports@
if [ "${1-}" = --prefix ] && [ "$#" -ge 2 ]; then
  export WINEPREFIX="$2"
  shift 2
else
  export WINEPREFIX=@quoted_prefix@
  @quoted_cmake@ -DWINE=@quoted_wine@ -DPREFIX="$WINEPREFIX" -P @quoted_setup@
fi
exec @quoted_wine@ "$@"
]])
file(COPY_FILE "${wine_command}.in" "${wine_command}" ONLY_IF_DIFFERENT)
file(REMOVE "${wine_command}.in")
file(CHMOD "${wine_command}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE
  OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
