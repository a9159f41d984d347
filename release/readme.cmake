# README.txt, the one text beside test.exe, from its template alone: one
# step of the release (make-release.cmake lists them), and also what an install
# gets.
#
# The template is README.txt.in. A part of it that only some copies have
# lies between the lines @begin NAME@ and @end NAME@; it is kept when NAME
# is among SECTIONS, else dropped. @NAME@ elsewhere is the caller's variable
# readme_NAME, as it is: its value is not read again for @ or ${}.
include_guard(GLOBAL)
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/shared.cmake")

# readme_values(PROJECT NAME VERSION VERSION SOURCE_ADDRESS ADDRESS): sets
# the caller's readme_ variables that every README.txt takes; an empty
# ADDRESS is one that the publisher did not give.
function(readme_values)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PROJECT;VERSION;SOURCE_ADDRESS" "")
  set(readme_project "${arg_PROJECT}" PARENT_SCOPE)
  set(readme_version "${arg_VERSION}" PARENT_SCOPE)
  if("${arg_SOURCE_ADDRESS}" STREQUAL "")
    set(readme_source_address
        "Whoever made this copy did not say where its source is: ask them."
        PARENT_SCOPE)
    set(readme_source_repository "REPOSITORY" PARENT_SCOPE)
  else()
    set(readme_source_address "Its source is at ${arg_SOURCE_ADDRESS}"
        PARENT_SCOPE)
    set(readme_source_repository "${arg_SOURCE_ADDRESS}" PARENT_SCOPE)
  endif()
endfunction()

# write_readme(FILE OUT TEMPLATE IN SECTIONS NAME...)
function(write_readme)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "FILE;TEMPLATE" "SECTIONS")
  file(READ "${arg_TEMPLATE}" text)
  while(text MATCHES "@begin ([a-z_]+)@\n")
    set(name "${CMAKE_MATCH_1}")
    set(begin "@begin ${name}@\n")
    set(end "@end ${name}@\n")
    string(FIND "${text}" "${begin}" first)
    string(FIND "${text}" "${end}" last)
    if(last LESS first)
      refuse("${arg_TEMPLATE}: ${begin} has no ${end}")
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
  # Each @NAME@ in turn, the text after it read on from its end.
  set(done "")
  while(text MATCHES "^([^@]*)@([a-z_]*)@(.*)$")
    set(name "${CMAKE_MATCH_2}")
    string(APPEND done "${CMAKE_MATCH_1}")
    set(text "${CMAKE_MATCH_3}")
    if(NOT DEFINED "readme_${name}")
      refuse("${arg_TEMPLATE}: nothing gives @${name}@")
    endif()
    string(APPEND done "${readme_${name}}")
  endwhile()
  set(text "${done}${text}")
  # Line ends as Windows' own texts have them.
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${arg_FILE}" "${text}")
endfunction()
