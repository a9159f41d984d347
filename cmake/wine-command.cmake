# The build tree's own Wine command, `wine` at its top, written from
# wine.sh.in, which says what it does: the one way the project starts Wine,
# for the tests, `--target run` and whoever runs a program as this build
# does. Its path goes into wine_command.

# The shell's quoting of VALUE, whatever it holds.
function(shell_quote out value)
  string(REPLACE "'" "'\\''" value "${value}")
  set(${out} "'${value}'" PARENT_SCOPE)
endfunction()

# The server that belongs to this Wine, beside it.
get_filename_component(wine_folder "${CMAKE_CROSSCOMPILING_EMULATOR}" DIRECTORY)
find_program(WINESERVER NAMES wineserver HINTS "${wine_folder}" REQUIRED)
# Wine's loader starts programs through the preloader beside it (wine.sh.in
# says why); without it, now and then a start ends before its program runs.
find_program(WINE_PRELOADER NAMES wine64-preloader wine-preloader
             HINTS "${wine_folder}" "${wine_folder}/../lib/wine" NO_CACHE)
if(NOT WINE_PRELOADER)
  message(
    WARNING "Wine's preloader is not installed (Debian's "
            "wine64-preloader; scripts/install-deps installs it): now "
            "and then a program started under Wine will end before "
            "it runs, and a test then fails for no fault of its own.")
endif()
shell_quote(quoted_wine "${CMAKE_CROSSCOMPILING_EMULATOR}")
shell_quote(quoted_wineserver "${WINESERVER}")
shell_quote(quoted_cmake "${CMAKE_COMMAND}")
shell_quote(quoted_set_up_script "${CMAKE_CURRENT_LIST_DIR}/wine-prefix.cmake")
shell_quote(quoted_processes_script "${CMAKE_CURRENT_LIST_DIR}/processes.sh")
shell_quote(quoted_build_prefix "${PROJECT_BINARY_DIR}/wine-prefix")
shell_quote(quoted_runs "${PROJECT_BINARY_DIR}/wine-runs")

set(wine_command "${PROJECT_BINARY_DIR}/wine")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine.sh.in" "${wine_command}" @ONLY
               USE_SOURCE_PERMISSIONS)
