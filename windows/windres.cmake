# Compiles a resource script with windres, whatever its path holds:
#
#   cmake -DWINDRES=windres -DSOURCE=DIR/NAME.rc -DOBJECT=FILE
#         -P windres.cmake [-- FLAG...]
#
# windres hands the script's path to its preprocessor on a command line of
# its own making, which a path with a space, $, ' or & breaks: through a
# shell, or, with --use-temp-file, at some lengths of the path. So it runs in
# the script's folder and is given the script's bare name, which holds none
# of them. FLAGs (defines, include folders) go to windres as they are.
cmake_policy(VERSION 3.25)
if(NOT WINDRES OR NOT IS_ABSOLUTE "${SOURCE}" OR NOT OBJECT)
  message(FATAL_ERROR "Give WINDRES, an absolute SOURCE, and OBJECT.")
endif()
get_filename_component(folder "${SOURCE}" DIRECTORY)
get_filename_component(name "${SOURCE}" NAME)
if(NOT name MATCHES "^[A-Za-z0-9_.-]+$")
  message(FATAL_ERROR "The resource script's name, ${name}, must hold only "
                      "letters, digits, '.', '-' and '_'.")
endif()
# The object's path is the build's, relative to where the build runs.
get_filename_component(object "${OBJECT}" ABSOLUTE)

set(flags "")
set(after_dashes NO)
foreach(i RANGE 1 ${CMAKE_ARGC})
  if(i EQUAL CMAKE_ARGC)
    break()
  endif()
  if(after_dashes)
    list(APPEND flags "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes YES)
  endif()
endforeach()

execute_process(COMMAND "${WINDRES}" -O coff ${flags} "${name}" "${object}"
                WORKING_DIRECTORY "${folder}" RESULT_VARIABLE failed)
if(failed)
  file(REMOVE "${object}")
  message(FATAL_ERROR "windres could not compile ${SOURCE} (${failed}).")
endif()
