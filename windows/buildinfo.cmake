# Part of package.cmake, as the zip's files are laid out: adds
# BUILDINFO.txt, what someone needs to make the same test.exe and zip, and
# gives every entry one time, so that the same commit gives the same bytes.
#
# The time is SOURCE_DATE_EPOCH when it is set, else the commit's; outside a
# git checkout it is the earliest a zip holds, 1980-01-01, and the commit is
# "unknown". A zip stores its times as local time, so the zip is made in UTC.
cmake_policy(VERSION 3.25)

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

# The source: its commit and whether the tree had changes, when the source
# folder is the top of a git checkout.
set(commit "unknown, not a git checkout")
set(hash "")
set(commit_time "")
if(NOT CPACK_BUILDINFO_GIT)
  set(commit "unknown, with no git found to read it")
else()
  set(git "${CPACK_BUILDINFO_GIT}" -C "${CPACK_BUILDINFO_SOURCE_DIR}")
  first_line(top ${git} rev-parse --show-toplevel)
  if(top)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${CPACK_BUILDINFO_SOURCE_DIR}" source)
  endif()
  if(top AND top STREQUAL source)
    first_line(hash ${git} rev-parse --verify HEAD)
  endif()
  if(hash)
    first_line(commit_time ${git} log -1 --format=%ct)
    # Without taking the index's lock, which would write into the checkout.
    execute_process(COMMAND ${git} --no-optional-locks status --porcelain
      OUTPUT_VARIABLE changes ERROR_QUIET)
    if(changes STREQUAL "")
      set(commit "${hash}, with no changes")
    else()
      set(commit "${hash}, with changes not committed")
    endif()
  endif()
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_from "SOURCE_DATE_EPOCH")
elseif(commit_time MATCHES "^[0-9]+$")
  set(epoch "${commit_time}")
  set(epoch_from "the commit's time")
else()
  set(epoch 315532800)
  set(epoch_from "fixed, with no commit to take it from")
endif()
# CPack gives the entries this time; string(TIMESTAMP) shows it.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
set(ENV{TZ} UTC0)
string(TIMESTAMP time "%Y-%m-%d %H:%M:%S UTC" UTC)

# The tools.
debian_package(package "${CMAKE_COMMAND}")
set(tools "CMake:      ${CMAKE_VERSION}${package}\n")

set(compiler "${CPACK_BUILDINFO_COMPILER_VERSION}")
if(CPACK_BUILDINFO_MINGW)
  first_line(compiler "${CPACK_BUILDINFO_COMPILER}" --version)
endif()
debian_package(package "${CPACK_BUILDINFO_COMPILER}")
string(APPEND tools "Compiler:   ${compiler}${package}\n")
if(CPACK_BUILDINFO_MINGW)
  first_line(linker "${CPACK_BUILDINFO_LINKER}" --version)
  debian_package(package "${CPACK_BUILDINFO_LINKER}")
  string(APPEND tools "Binutils:   ${linker}${package}\n")
  # The runtime's version is in its headers; its package holds its
  # libraries.
  set(header "${CPACK_TOPLEVEL_DIRECTORY}/mingw-version.h")
  file(WRITE "${header}" "#include <_mingw.h>\n")
  execute_process(COMMAND "${CPACK_BUILDINFO_COMPILER}" -E -dM "${header}"
    OUTPUT_VARIABLE macros ERROR_QUIET)
  set(runtime_version "")
  foreach(part IN ITEMS MAJOR MINOR BUGFIX)
    string(REGEX MATCH "#define __MINGW64_VERSION_${part} ([0-9]+)" ignored
      "${macros}")
    list(APPEND runtime_version "${CMAKE_MATCH_1}")
  endforeach()
  list(JOIN runtime_version "." runtime_version)
  first_line(library "${CPACK_BUILDINFO_COMPILER}" -print-file-name=libmsvcrt.a)
  debian_package(package "${library}")
  string(APPEND tools "MinGW-w64:  runtime ${runtime_version}${package}\n")
endif()

set(build_type "${CPACK_BUILDINFO_BUILD_TYPE}")
if(CPACK_BUILD_CONFIG)
  set(build_type "${CPACK_BUILD_CONFIG}")
endif()

set(buildinfo "${CPACK_TEMPORARY_DIRECTORY}/BUILDINFO.txt")
string(CONCAT content
  "How test.exe in this zip was made\n"
  "\n"
  "Source:     commit ${commit}\n"
  "Build type: ${build_type}\n"
  "${tools}"
  "\n"
  "Time of the zip's entries: ${time} (${epoch}, ${epoch_from})\n"
  "\n"
  "The same commit, built with the same tools and build type, gives the same\n"
  "test.exe byte for byte; the project's README says how to check.\n")
# Line ends as Windows' own texts have them.
string(REPLACE "\n" "\r\n" content "${content}")
file(WRITE "${buildinfo}" "${content}")
file(CHMOD "${buildinfo}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
  WORLD_READ)
