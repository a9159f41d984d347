# What the steps of the release share (package.cmake lists the steps).
include_guard(GLOBAL)
cmake_policy(VERSION 3.25)

# Stops the release, saying why, in the words given.
function(refuse)
  string(CONCAT why ${ARGV})
  message(FATAL_ERROR "No release made: ${why}")
endfunction()

# Runs COMMAND... and gives its output's first line, or "" if it fails.
function(first_line out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed
    OUTPUT_VARIABLE output ERROR_QUIET)
  set(line "")
  if(NOT failed)
    string(REGEX MATCH "^[^\n]*" line "${output}")
    string(STRIP "${line}" line)
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# The Debian package that holds FILE, and its version, as " (Debian package
# NAME VERSION)", or "" when FILE does not come from one.
function(debian_package out file)
  set(${out} "" PARENT_SCOPE)
  find_program(dpkg_query dpkg-query)
  if(NOT dpkg_query OR NOT EXISTS "${file}")
    return()
  endif()
  file(REAL_PATH "${file}" real_file)
  foreach(path IN LISTS file real_file)
    first_line(owner "${dpkg_query}" -S "${path}")
    if(owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
      first_line(package "${dpkg_query}" -W "-f=\${Package} \${Version}"
        "${CMAKE_MATCH_1}")
      if(package)
        set(${out} " (Debian package ${package})" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# " The disk that holds FOLDER is full: ..." when less than a megabyte is
# free there or OUTPUT says so, else "": what a failure to write should say.
function(disk_full_note out folder output)
  set(${out} "" PARENT_SCOPE)
  execute_process(COMMAND df -Pk "${folder}" OUTPUT_VARIABLE df ERROR_QUIET
    RESULT_VARIABLE failed)
  set(full NO)
  if(output MATCHES "No space left on device|[Dd]isk full")
    set(full YES)
  elseif(NOT failed AND
      df MATCHES "\n[^\n]* ([0-9]+) +([0-9]+) +([0-9]+) +[0-9]+% ")
    if(CMAKE_MATCH_3 LESS 1024)
      set(full YES)
    endif()
  endif()
  if(full)
    set(${out} " The disk that holds ${folder} is full: make room there, then package again."
      PARENT_SCOPE)
  endif()
endfunction()
