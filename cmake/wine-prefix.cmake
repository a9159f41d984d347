# Makes the Wine prefix that WINEPREFIX names, unless it is there already,
# with Wine's own messages kept in a log beside it:
#
#   cmake -DWINE=wine [-DDESKTOP=WIDTHxHEIGHT] -P wine-prefix.cmake
#
# DESKTOP gives the prefix a desktop of its own: one window of that size, in
# which Wine draws every window with a frame as Windows does.
set(prefix "$ENV{WINEPREFIX}")
if(NOT IS_ABSOLUTE "${prefix}" OR NOT WINE)
  message(FATAL_ERROR "Give WINE, and an absolute WINEPREFIX in the environment.")
endif()
set(made "${prefix}/.made")
if(EXISTS "${made}")
  return()
endif()

set(log "${prefix}.log")
# What an interrupted set-up left is started over, and the user's display is
# kept out of it: no window is needed for this.
file(REMOVE_RECURSE "${prefix}")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})

function(run_wine)
  execute_process(COMMAND ${ARGN}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
  file(APPEND "${log}" "${output}")
  if(failed)
    message(FATAL_ERROR "Wine could not set up ${prefix}: see ${log}")
  endif()
endfunction()

file(WRITE "${log}" "")
run_wine("${WINE}" wineboot --init)
if(DESKTOP)
  # Wine draws window frames with its own fonts (the buttons' symbols come
  # from Marlett), which Debian's Wine installs but does not look for.
  get_filename_component(wine_bin "${WINE}" DIRECTORY)
  file(GLOB wine_fonts "${wine_bin}/../share/wine/fonts/*.ttf")
  if(wine_fonts)
    file(COPY ${wine_fonts} DESTINATION "${prefix}/drive_c/windows/Fonts")
  endif()
  run_wine("${WINE}" reg add "HKCU\\Software\\Wine\\Explorer"
    /v Desktop /d Default /f)
  run_wine("${WINE}" reg add "HKCU\\Software\\Wine\\Explorer\\Desktops"
    /v Default /d "${DESKTOP}" /f)
endif()
# Wine writes the prefix's registry out when its server ends.
run_wine(wineserver -w)
file(TOUCH "${made}")
