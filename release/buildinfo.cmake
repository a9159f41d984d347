# Two steps of the release (make-release.cmake lists them): what the release is
# made from, and BUILDINFO.txt, which says so, so that anyone can make the
# same test.exe and zip again and compare.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/shared.cmake")

# The times that the entries of the zip hold are the format's: from 1980 at
# noon, as a zip's own times are local times from 1980 on, and the
# earliest, read in any time zone, stays in 1980 from noon on, which is also
# the earliest that strip-nondeterminism leaves (make-release.cmake); the
# latest is the last of their extended Unix times, which are 32 bits: a
# later one wraps around.
set(zip_earliest_time "${release_earliest_time}")
set(zip_latest_time "${release_latest_time}")

# release_source(GIT FILE SOURCE_DIR DIR): the source's commit (or none),
# whether the tree was as committed, and the time that the zip's entries
# get, in release_commit, release_tree, release_epoch and release_epoch_from
# (where the time comes from), and in release_changes what git says has
# changed (its status's lines), or "".
#
# The commit is read when DIR is the top of a git checkout, with whether the
# tree had changes. The time is SOURCE_DATE_EPOCH when it is set, else the
# commit's; outside a git checkout it is the earliest a zip holds. A time
# that is not a whole number of seconds, or that a zip cannot hold, stops
# the release: it would say one time and carry another.
function(release_source)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "GIT;SOURCE_DIR" "")
  set(commit "none")
  set(tree "not a git checkout")
  set(hash "")
  set(commit_time "")
  set(changes "")
  if(NOT arg_GIT)
    set(tree "no git found to read it")
  else()
    set(git "${arg_GIT}" -C "${arg_SOURCE_DIR}")
    first_line(top ${git} rev-parse --show-toplevel)
    if(top)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${arg_SOURCE_DIR}" source)
    endif()
    if(top AND top STREQUAL source)
      first_line(hash ${git} rev-parse --verify HEAD)
    endif()
    if(hash)
      set(commit "${hash}")
      first_line(commit_time ${git} log -1 --format=%ct)
      # Without taking the index's lock, which would write into the checkout.
      execute_process(COMMAND ${git} --no-optional-locks status --porcelain
                      OUTPUT_VARIABLE changes ERROR_QUIET)
      if(changes STREQUAL "")
        set(tree "as committed")
      else()
        set(tree "with changes not committed")
      endif()
    endif()
  endif()

  utc_of(earliest "${zip_earliest_time}")
  utc_of(latest "${zip_latest_time}")
  set(range "a zip's entries hold times from ${earliest} to ${latest} UTC "
            "(${zip_earliest_time} to ${zip_latest_time})")
  string(CONCAT range ${range})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    set(epoch_from "SOURCE_DATE_EPOCH")
    if(NOT epoch MATCHES "^[0-9]+$")
      refuse(
        "SOURCE_DATE_EPOCH is \"${epoch}\", which is not a whole "
        "number of seconds since 1970-01-01 00:00:00 UTC. Set it to one "
        "(date +%s gives the time now), or unset it to give the entries "
        "the commit's time.")
    endif()
    if(epoch LESS zip_earliest_time OR epoch GREATER zip_latest_time)
      refuse("SOURCE_DATE_EPOCH is ${epoch}, and ${range}. Set it to a time "
             "in between.")
    endif()
  elseif(commit_time MATCHES "^[0-9]+$")
    set(epoch "${commit_time}")
    set(epoch_from "the commit's time")
    if(epoch LESS zip_earliest_time OR epoch GREATER zip_latest_time)
      refuse("the commit's time is ${epoch}, and ${range}. Set "
             "SOURCE_DATE_EPOCH to a time in between.")
    endif()
  else()
    set(epoch "${zip_earliest_time}")
    set(epoch_from "none, with no commit to take it from")
  endif()
  # Without leading zeros.
  math(EXPR epoch "${epoch}")
  set(release_commit "${commit}" PARENT_SCOPE)
  set(release_tree "${tree}" PARENT_SCOPE)
  set(release_changes "${changes}" PARENT_SCOPE)
  set(release_epoch "${epoch}" PARENT_SCOPE)
  set(release_epoch_from "${epoch_from}" PARENT_SCOPE)
endfunction()

# release_tools(OUT COMPILER FILE COMPILER_VERSION TEXT LINKER FILE
#               MINGW BOOL GENERATOR NAME GENERATOR_PROGRAM FILE
#               ZIP_NORMALIZER FILE [SIGNER TEXT SIGNING_TOOL FILE]
#               SCRATCH DIR):
# what made test.exe and the zip, a line a tool, each with its Debian
# package: the Debian release, CMake, the compiler, for MinGW-w64 its
# binutils and runtime, the generator (GENERATOR, CMake's name for it, and
# its program), the tool that sets the zip's times, and the tool that
# signed test.exe, when one did (SIGNER, as its version line names it, and
# its file). dpkg is asked once for them all. A tool that is no Debian
# package's own lacks its "(Debian package NAME VERSION)".
function(release_tools out)
  set(one_value COMPILER COMPILER_VERSION LINKER MINGW GENERATOR
                GENERATOR_PROGRAM ZIP_NORMALIZER SIGNER SIGNING_TOOL SCRATCH)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "${one_value}" "")
  set(compiler "${arg_COMPILER_VERSION}")
  set(binutils_and_runtime "")
  if(arg_MINGW)
    first_line(compiler "${arg_COMPILER}" --version)
    first_line(linker "${arg_LINKER}" --version)
    # The runtime's version is in its headers; its package holds its
    # libraries.
    set(header "${arg_SCRATCH}/mingw-version.h")
    file(WRITE "${header}" "#include <_mingw.h>\n")
    execute_process(COMMAND "${arg_COMPILER}" -E -dM "${header}"
                    OUTPUT_VARIABLE macros ERROR_QUIET)
    file(REMOVE "${header}")
    set(runtime_version "")
    foreach(part IN ITEMS MAJOR MINOR BUGFIX)
      string(REGEX MATCH "#define __MINGW64_VERSION_${part} ([0-9]+)" ignored
                   "${macros}")
      list(APPEND runtime_version "${CMAKE_MATCH_1}")
    endforeach()
    list(JOIN runtime_version "." runtime_version)
    first_line(library "${arg_COMPILER}" -print-file-name=libmsvcrt.a)
    set(binutils_and_runtime linker_package "${arg_LINKER}" runtime_package
                             "${library}")
  endif()
  set(signing_tool "")
  if(NOT "${arg_SIGNER}" STREQUAL "")
    set(signing_tool signer_package "${arg_SIGNING_TOOL}")
  endif()
  first_line(generator "${arg_GENERATOR_PROGRAM}" --version)
  first_line(normalizer "${arg_ZIP_NORMALIZER}" --version)
  # Each pair quoted: a FILE that is empty must not shift the pairs after it.
  debian_packages(
    cmake_package "${CMAKE_COMMAND}" compiler_package "${arg_COMPILER}"
    ${binutils_and_runtime} ${signing_tool} generator_package
    "${arg_GENERATOR_PROGRAM}" normalizer_package "${arg_ZIP_NORMALIZER}")
  debian_release(debian)
  string(
    CONCAT tools
           "Debian: ${debian}\n"
           "CMake: ${CMAKE_VERSION}${cmake_package}\n"
           "Compiler: ${compiler}${compiler_package}\n"
           "Generator: ${arg_GENERATOR} ${generator}${generator_package}\n"
           "Zip-Normalizer: ${normalizer}${normalizer_package}\n")
  if(arg_MINGW)
    string(APPEND tools "Binutils: ${linker}${linker_package}\n"
           "MinGW-w64: runtime ${runtime_version}${runtime_package}\n")
  endif()
  if(NOT "${arg_SIGNER}" STREQUAL "")
    string(APPEND tools "Authenticode-Signer: ${arg_SIGNER}${signer_package}\n")
  endif()
  set(${out} "${tools}" PARENT_SCOPE)
endfunction()

# debian_release(OUT): the Debian release of this machine, as its
# os-release(5) file names it: "12 (bookworm)"; on another system,
# "none" and what that file names, or "none" alone.
function(debian_release out)
  set(${out} "none" PARENT_SCOPE)
  foreach(file IN ITEMS /etc/os-release /usr/lib/os-release)
    if(EXISTS "${file}")
      file(STRINGS "${file}" lines LIMIT_COUNT 100)
      set(ID "")
      set(VERSION_ID "")
      set(VERSION_CODENAME "")
      foreach(line IN LISTS lines)
        if(line MATCHES
           "^(ID|VERSION_ID|VERSION_CODENAME)=\"?([A-Za-z0-9._-]*)\"?$")
          set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
        endif()
      endforeach()
      if(ID STREQUAL "debian" AND VERSION_ID AND VERSION_CODENAME)
        set(${out} "${VERSION_ID} (${VERSION_CODENAME})" PARENT_SCOPE)
      elseif(ID)
        set(${out} "none (${ID} ${VERSION_ID})" PARENT_SCOPE)
      endif()
      return()
    endif()
  endforeach()
endfunction()

# write_buildinfo(FILE FILE RELEASE NAME COMMIT HASH TREE TEXT
#                 BUILD_TYPE TYPE TOOLS TEXT EPOCH SECONDS EPOCH_FROM TEXT
#                 [SOURCE_ADDRESS TEXT] [SUBJECT TEXT]
#                 [OPENPGP_KEY FINGERPRINT] [TIMESTAMP TEXT]): BUILDINFO.txt,
# whole, with Windows' line ends: one field a line, "Name: value", in the
# order that the format gives, each line there even when its value is empty.
# TOOLS is lines of fields of their own (release_tools gives them, the
# signing tool's too). SUBJECT is the certificate's subject that test.exe is
# signed under, OPENPGP_KEY the key that signs the checksum, TIMESTAMP the
# time of the signature's timestamp, or none.
function(write_buildinfo)
  set(values FILE RELEASE COMMIT TREE BUILD_TYPE TOOLS EPOCH EPOCH_FROM
             SOURCE_ADDRESS SUBJECT OPENPGP_KEY TIMESTAMP)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "${values}" "")
  utc_of(time "${arg_EPOCH}")
  set(field_Format "${release_buildinfo_format}")
  set(field_Release "${arg_RELEASE}")
  set(field_Commit "${arg_COMMIT}")
  set(field_Tree "${arg_TREE}")
  set(field_Source-Address "${arg_SOURCE_ADDRESS}")
  set(field_Build-Type "${arg_BUILD_TYPE}")
  set(field_Entries-Time "${arg_EPOCH}")
  set(field_Entries-Time-UTC "${time}")
  set(field_Entries-Time-From "${arg_EPOCH_FROM}")
  set(field_Authenticode-Subject "${arg_SUBJECT}")
  set(field_OpenPGP-Key "${arg_OPENPGP_KEY}")
  set(field_Authenticode-Timestamp "${arg_TIMESTAMP}")
  set(given
      Format Release Commit Tree Source-Address Build-Type Entries-Time
      Entries-Time-UTC Entries-Time-From Authenticode-Subject OpenPGP-Key
      Authenticode-Timestamp)
  string(REGEX MATCHALL "[^\n]+" tool_lines "${arg_TOOLS}")
  foreach(line IN LISTS tool_lines)
    string(REGEX MATCH "^([A-Za-z0-9-]+): (.*)$" line "${line}")
    set("field_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    list(APPEND given "${CMAKE_MATCH_1}")
  endforeach()
  foreach(name IN LISTS given)
    if(NOT name IN_LIST release_buildinfo_fields)
      refuse("BUILDINFO.txt's field ${name} is not in ${release_format_file}.")
    endif()
  endforeach()
  set(content "")
  foreach(name IN LISTS release_buildinfo_fields)
    string(APPEND content "${name}: ${field_${name}}\r\n")
  endforeach()
  file(WRITE "${arg_FILE}" "${content}")
endfunction()

# buildinfo_field(OUT FILE NAME): the value of the field NAME of the
# BUILDINFO.txt FILE, "" when it has none or is empty. NAME is one that
# the format gives.
function(buildinfo_field out file name)
  if(NOT name IN_LIST release_buildinfo_fields)
    refuse("BUILDINFO.txt has no field ${name} (${release_format_file}).")
  endif()
  # Read whole, not as a list of lines, so that a value keeps its ";".
  file(READ "${file}" content)
  string(REGEX MATCH "(^|\n)${name}: ([^\r\n]*)" line "${content}")
  set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

# source_state(OUT GIT FILE SOURCE_DIR DIR): what the source in DIR is now,
# as git sees it, in a few lines: its commit's tree, and a digest of the
# bytes of each file that git tracks or would (by name; not ignored), as
# they are in DIR; "not a git checkout" where DIR is not the top of one. It
# writes nothing into the checkout: git's own diff would refresh its index.
# The build records it whenever it builds the program (record-source.cmake),
# and the release compares: a program built from other sources than the
# tree now holds is not released as of this tree.
function(source_state out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "GIT;SOURCE_DIR" "")
  set(${out} "not a git checkout" PARENT_SCOPE)
  if(NOT arg_GIT)
    return()
  endif()
  set(git "${arg_GIT}" -C "${arg_SOURCE_DIR}" --no-optional-locks)
  first_line(top ${git} rev-parse --show-toplevel)
  first_line(tree ${git} rev-parse --verify "HEAD^{tree}")
  if(NOT top OR NOT tree)
    return()
  endif()
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${arg_SOURCE_DIR}" source)
  if(NOT top STREQUAL source)
    return()
  endif()
  execute_process(COMMAND ${git} ls-files --cached --others --exclude-standard
                  OUTPUT_VARIABLE files ERROR_QUIET)
  string(REGEX MATCHALL "[^\n]+" files "${files}")
  list(REMOVE_DUPLICATES files)
  set(listed "")
  foreach(file IN LISTS files)
    set(digest "none")
    if(EXISTS "${source}/${file}" AND NOT IS_DIRECTORY "${source}/${file}")
      file(SHA256 "${source}/${file}" digest)
    endif()
    string(APPEND listed "${file} ${digest}\n")
  endforeach()
  string(SHA256 listed "${listed}")
  set(${out} "tree ${tree}\nfiles ${listed}" PARENT_SCOPE)
endfunction()
