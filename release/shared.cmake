# What the release's CMake shares: the release's shape, and what its steps
# do alike (make-release.cmake lists the steps).
include_guard(GLOBAL)
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/free-space.cmake")

# The release's shape, from the newest Format's file in this folder
# (format-N.txt), which states it once, as data:
#   release_buildinfo_format    N, BUILDINFO.txt's Format
#   release_folder_suffix, release_checksum_suffix, release_signature_suffix
#   release_entries             the folder's files, in the file's order
#   release_entry_role_NAME, release_entry_mode_NAME, release_entry_largest_NAME
#   release_program, release_readme, release_buildinfo
#                               the entry of each of those roles
#   release_earliest_time, release_latest_time
#   release_buildinfo_fields    BUILDINFO.txt's fields, in order
#   release_field_kind_NAME     built, tool or copied
file(GLOB release_format_files "${CMAKE_CURRENT_LIST_DIR}/format-*.txt")
set(release_buildinfo_format 0)
foreach(format_file IN LISTS release_format_files)
  if(format_file MATCHES "/format-([1-9][0-9]*)\\.txt$"
     AND CMAKE_MATCH_1 GREATER release_buildinfo_format)
    set(release_buildinfo_format "${CMAKE_MATCH_1}")
    set(release_format_file "${format_file}")
  endif()
endforeach()
if(release_buildinfo_format EQUAL 0)
  message(FATAL_ERROR "${CMAKE_CURRENT_LIST_DIR} holds no format-N.txt.")
endif()
file(STRINGS "${release_format_file}" release_format_lines REGEX "^[a-z_]+ ")
set(release_entries "")
set(release_buildinfo_fields "")
foreach(line IN LISTS release_format_lines)
  string(REPLACE " " ";" words "${line}")
  list(POP_FRONT words word)
  if(word STREQUAL "entry")
    list(GET words 0 entry)
    list(APPEND release_entries "${entry}")
    list(GET words 1 release_entry_role_${entry})
    list(GET words 2 release_entry_mode_${entry})
    list(GET words 3 release_entry_largest_${entry})
    set(release_${release_entry_role_${entry}} "${entry}")
  elseif(word STREQUAL "field")
    list(GET words 0 field)
    list(APPEND release_buildinfo_fields "${field}")
    list(GET words 1 release_field_kind_${field})
  elseif(word STREQUAL "entries_time")
    list(GET words 0 release_earliest_time)
    list(GET words 1 release_latest_time)
  elseif(word MATCHES
         "^(format|folder_suffix|checksum_suffix|signature_suffix)$")
    set(release_${word} "${words}")
  else()
    # As release/format.sh refuses it: a misread Format, a misjudged zip.
    message(
      FATAL_ERROR "${release_format_file}: a line that no Format has: ${line}")
  endif()
endforeach()
foreach(name IN ITEMS folder_suffix program readme buildinfo checksum_suffix
                      signature_suffix earliest_time buildinfo_fields)
  if("${release_${name}}" STREQUAL "")
    message(FATAL_ERROR "${release_format_file} gives no ${name}.")
  endif()
endforeach()
if(NOT release_format STREQUAL release_buildinfo_format)
  message(FATAL_ERROR "${release_format_file} is of the format "
                      "${release_format}, and its name says another.")
endif()

# Stops the release, saying why, in the words given, and takes away what
# the release made on its way there: the files and folders in
# release_made_on_the_way, which make-release.cmake sets as it makes them;
# and says which files of an earlier release it removed (release_removed).
function(refuse)
  string(CONCAT why ${ARGV})
  if(release_removed)
    string(APPEND why " (This attempt removed the earlier release's "
           "${release_removed}.)")
  endif()
  if(release_made_on_the_way)
    file(REMOVE_RECURSE ${release_made_on_the_way})
  endif()
  message(FATAL_ERROR "No release made: ${why}")
endfunction()

# The permissions of the octal MODE (such as 755), in OUT, as file(CHMOD)
# takes them.
function(permissions_of out mode)
  set(permissions "")
  set(classes OWNER GROUP WORLD)
  foreach(digit IN ITEMS 0 1 2)
    string(SUBSTRING "${mode}" ${digit} 1 bits)
    list(GET classes ${digit} class)
    if(bits GREATER_EQUAL 4)
      list(APPEND permissions "${class}_READ")
      math(EXPR bits "${bits} - 4")
    endif()
    if(bits GREATER_EQUAL 2)
      list(APPEND permissions "${class}_WRITE")
      math(EXPR bits "${bits} - 2")
    endif()
    if(bits EQUAL 1)
      list(APPEND permissions "${class}_EXECUTE")
    endif()
  endforeach()
  set(${out} ${permissions} PARENT_SCOPE)
endfunction()

# Runs COMMAND... and gives its output's first line, or "" if it fails.
function(first_line out)
  execute_process(
    COMMAND ${ARGN}
    RESULT_VARIABLE failed
    OUTPUT_VARIABLE output
    ERROR_QUIET)
  set(line "")
  if(NOT failed)
    string(REGEX MATCH "^[^\n]*" line "${output}")
    string(STRIP "${line}" line)
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# debian_packages(OUT FILE [OUT FILE...]): for each FILE, the Debian
# package that holds it, or holds the file it links to, and its version, as
# " (Debian package NAME VERSION)" in its OUT, or "" when it comes from none.
# The owners are read from dpkg's own lists of the files of each package,
# one grep for them all: dpkg-query -S reads and parses all of them for
# each question, several times as slowly. dpkg-query gives the versions.
function(debian_packages)
  set(pairs ${ARGV})
  set(paths "")
  while(pairs)
    list(POP_FRONT pairs out file)
    set(${out} "" PARENT_SCOPE)
    if(EXISTS "${file}")
      file(REAL_PATH "${file}" real_file)
      list(APPEND paths "${file}" "${real_file}")
    endif()
  endwhile()
  find_program(dpkg_query dpkg-query)
  find_program(grep grep)
  set(lists /var/lib/dpkg/info)
  if(NOT dpkg_query
     OR NOT grep
     OR NOT IS_DIRECTORY "${lists}"
     OR NOT paths)
    return()
  endif()
  # One "LISTS/PACKAGE[:ARCH].list:PATH" a line, for the paths of a package.
  set(patterns "")
  foreach(path IN LISTS paths)
    list(APPEND patterns -e "${path}")
  endforeach()
  execute_process(COMMAND "${grep}" -rxF --include=*.list ${patterns} "${lists}"
                  OUTPUT_VARIABLE owners ERROR_QUIET)
  string(REGEX MATCHALL "[^\n]+" owners "${owners}")
  set(packages "")
  foreach(line IN LISTS owners)
    if(line MATCHES "^${lists}/([^:/]+)(:[^:/]+)?\\.list:(.+)$")
      string(MD5 key "${CMAKE_MATCH_3}")
      set(owner_${key} "${CMAKE_MATCH_1}")
      list(APPEND packages "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT packages)
    return()
  endif()
  list(REMOVE_DUPLICATES packages)
  execute_process(COMMAND "${dpkg_query}" -W "-f=\${Package} \${Version}\n"
                          ${packages} OUTPUT_VARIABLE versions ERROR_QUIET)
  string(REGEX MATCHALL "[^\n]+" versions "${versions}")
  foreach(line IN LISTS versions)
    if(line MATCHES "^([^ ]+) ([^ ]+)$")
      set(version_${CMAKE_MATCH_1} "${line}")
    endif()
  endforeach()
  set(pairs ${ARGV})
  while(pairs)
    list(POP_FRONT pairs out file)
    if(NOT EXISTS "${file}")
      continue()
    endif()
    file(REAL_PATH "${file}" real_file)
    foreach(path IN ITEMS "${file}" "${real_file}")
      string(MD5 key "${path}")
      set(package "${owner_${key}}")
      if(package AND DEFINED version_${package})
        set(${out} " (Debian package ${version_${package}})" PARENT_SCOPE)
        break()
      endif()
    endforeach()
  endwhile()
endfunction()

# The time now, YYYY-MM-DD HH:MM:SS in UTC, in OUT, whatever
# SOURCE_DATE_EPOCH says (string(TIMESTAMP) would give its time).
function(utc_now out)
  set(epoch_variable "$ENV{SOURCE_DATE_EPOCH}")
  unset(ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP now "%Y-%m-%d %H:%M:%S" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${epoch_variable}")
  set(${out} "${now}" PARENT_SCOPE)
endfunction()

# The time SECONDS since 1970, YYYY-MM-DD HH:MM:SS in UTC, in OUT.
function(utc_of out seconds)
  set(epoch_variable "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${seconds}")
  string(TIMESTAMP time "%Y-%m-%d %H:%M:%S" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${epoch_variable}")
  set(${out} "${time}" PARENT_SCOPE)
endfunction()

# The words that say the disk that holds FOLDER is full, with FREE and
# NEEDED kilobytes, for a refusal.
function(disk_full_words out folder free needed)
  string(
    CONCAT
      words "the disk that holds ${folder} is full (${free} kB "
      "free, about ${needed} kB needed there): make room there, then make the "
      "release again.")
  set(${out} "${words}" PARENT_SCOPE)
endfunction()

# " The disk that holds FOLDER is full: ..." when a write there that needed
# about NEEDED kilobytes failed for lack of room, as its OUTPUT says or the
# room left shows; else "": what a failure to write should add.
function(disk_full_note out folder output needed)
  set(${out} "" PARENT_SCOPE)
  free_kilobytes(free "${folder}")
  if(output MATCHES "No space left on device|[Dd]isk full"
     OR (NOT free STREQUAL "" AND free LESS needed))
    disk_full_words(words "${folder}" "${free}" "${needed}")
    string(REGEX REPLACE "^the" "The" words "${words}")
    set(${out} " ${words}" PARENT_SCOPE)
  endif()
endfunction()

# Stops the release before a write of about NEEDED kilobytes into FOLDER
# that the disk has no room for, saying so: the tools' own words for such a
# failure do not speak of the disk.
function(refuse_unless_room folder needed)
  free_kilobytes(free "${folder}")
  if(NOT free STREQUAL "" AND free LESS needed)
    disk_full_words(words "${folder}" "${free}" "${needed}")
    refuse("${words}")
  endif()
endfunction()

# The kilobytes that the files FILE... take, rounded up, and 64 more for
# what a file system and a zip's headers add.
function(kilobytes_of out)
  set(bytes 65536)
  foreach(file IN LISTS ARGN)
    file(SIZE "${file}" size)
    math(EXPR bytes "${bytes} + ${size}")
  endforeach()
  math(EXPR kilobytes "(${bytes} + 1023) / 1024")
  set(${out} "${kilobytes}" PARENT_SCOPE)
endfunction()
