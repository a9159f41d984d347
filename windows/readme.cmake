# README.txt, the one text beside test.exe, from its template alone: one
# step of the release (package.cmake lists them), and also what an install
# gets.
#
# The template is README.txt.in. A part of it that only some copies have
# lies between the lines @begin NAME@ and @end NAME@; it is kept when NAME
# is among SECTIONS, else dropped. @NAME@ elsewhere is the value that
# VALUES gives NAME.
include_guard(GLOBAL)
cmake_policy(VERSION 3.25)

# write_readme(FILE OUT TEMPLATE IN SECTIONS NAME... VALUES NAME=VALUE...)
function(write_readme)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "FILE;TEMPLATE" "SECTIONS;VALUES")
  file(READ "${arg_TEMPLATE}" text)
  while(text MATCHES "@begin ([a-z_]+)@\n")
    set(name "${CMAKE_MATCH_1}")
    set(begin "@begin ${name}@\n")
    set(end "@end ${name}@\n")
    string(FIND "${text}" "${begin}" first)
    string(FIND "${text}" "${end}" last)
    if(last LESS first)
      message(FATAL_ERROR "${arg_TEMPLATE}: ${begin} has no ${end}")
    endif()
    string(LENGTH "${begin}" begin_length)
    string(LENGTH "${end}" end_length)
    math(EXPR inside_start "${first} + ${begin_length}")
    math(EXPR inside_length "${last} - ${inside_start}")
    math(EXPR after "${last} + ${end_length}")
    string(SUBSTRING "${text}" 0 ${first} before_part)
    string(SUBSTRING "${text}" ${inside_start} ${inside_length} inside)
    string(SUBSTRING "${text}" ${after} -1 after_part)
    if(NOT name IN_LIST arg_SECTIONS)
      set(inside "")
    endif()
    set(text "${before_part}${inside}${after_part}")
  endwhile()
  foreach(value IN LISTS arg_VALUES)
    string(FIND "${value}" "=" equals)
    string(SUBSTRING "${value}" 0 ${equals} name)
    math(EXPR equals "${equals} + 1")
    string(SUBSTRING "${value}" ${equals} -1 "${name}")
  endforeach()
  string(CONFIGURE "${text}" text @ONLY)
  # Line ends as Windows' own texts have them.
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${arg_FILE}" "${text}")
  file(CHMOD "${arg_FILE}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
    WORLD_READ)
endfunction()
