# A release of the Windows build: a zip, test-VERSION-win64.zip, holding one
# folder of that name with test.exe, README.txt and BUILDINFO.txt, and beside
# it the zip's SHA-256 in the form sha256sum -c reads and, when the publisher
# signs it, that checksum's OpenPGP signature (format-N.txt, of the newest
# Format, gives their shape, and RELEASES.md says what each holds). The same
# commit gives the same zip bytes, wherever, whenever and by whomever it is
# built.
#
# make-release.cmake makes it from a tested build tree, step by step, with
# what this configure says of the build tree in release-build.cmake.

# Where the source of a release can be had, for whoever has only the zip.
# It reaches README.txt as given, byte for byte, but for a line break, which
# would end its line there.
set(RELEASE_SOURCE_ADDRESS ""
    CACHE STRING
          "Where the source of a release can be had; its publisher sets it")
if(RELEASE_SOURCE_ADDRESS MATCHES "[\r\n]")
  message(
    FATAL_ERROR
      "RELEASE_SOURCE_ADDRESS holds a line break, which "
      "README.txt cannot give on its line: give the address on one line.")
endif()
set(readme_template "${CMAKE_CURRENT_LIST_DIR}/README.txt.in")
include("${CMAKE_CURRENT_LIST_DIR}/shared.cmake")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                       "${release_format_file}")

# An install has README.txt without what only a release has.
include("${CMAKE_CURRENT_LIST_DIR}/readme.cmake")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                       "${readme_template}")
readme_values(PROJECT "${PROJECT_NAME}" VERSION "${PROJECT_VERSION}"
              SOURCE_ADDRESS "${RELEASE_SOURCE_ADDRESS}")
write_readme(FILE "${PROJECT_BINARY_DIR}/README.txt.new"
             TEMPLATE "${readme_template}" SECTIONS install)
file(COPY_FILE "${PROJECT_BINARY_DIR}/README.txt.new"
     "${PROJECT_BINARY_DIR}/README.txt" ONLY_IF_DIFFERENT)
file(REMOVE "${PROJECT_BINARY_DIR}/README.txt.new")
install(FILES "${PROJECT_BINARY_DIR}/README.txt" DESTINATION .
        RENAME "${release_readme}")

# The build tree whose suite passed the test.exe to be packed: its cases of
# the exe, as its CTest lists them, and each one's verdict on exactly which
# bytes. A second build of the same source may name the first, having built
# the same bytes.
set(RELEASE_TESTED_BUILD "${PROJECT_BINARY_DIR}"
    CACHE PATH
          "The build tree whose suite passed the test.exe that a release packs")

set(release_folder_name
    "${PROJECT_NAME}-${PROJECT_VERSION}${release_folder_suffix}")
find_package(Git QUIET)

# What the source is whenever the program is built, which the release
# compares with the source as it is then (source_state in buildinfo.cmake).
add_custom_target(
  record_source ALL
  COMMAND
    "${CMAKE_COMMAND}" "-DGIT=${GIT_EXECUTABLE}"
    "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "-DOUT=${PROJECT_BINARY_DIR}/source-state.txt" -P
    "${CMAKE_CURRENT_LIST_DIR}/record-source.cmake"
  COMMENT "Recording the source that the program was built from"
  VERBATIM)
add_dependencies(record_source program)
get_target_property(program_name program OUTPUT_NAME)
set(program_file_name "${program_name}${CMAKE_EXECUTABLE_SUFFIX}")
if(NOT program_file_name STREQUAL release_program)
  message(
    FATAL_ERROR
      "The program is ${program_file_name}, and "
      "${release_format_file} calls it ${release_program}: make them " "one.")
endif()

# What this build tree is, for make-release.cmake, which makes the release
# from it: each value as this configure has it, written out whole.
set(compiler_version "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
set(release_facts "")
foreach(
  fact IN
  ITEMS "release_project=${PROJECT_NAME}"
        "release_version=${PROJECT_VERSION}"
        "release_folder_name=${release_folder_name}"
        "release_program_file=${PROJECT_BINARY_DIR}/bin/${program_file_name}"
        "release_build_type=${CMAKE_BUILD_TYPE}"
        "release_source_dir=${PROJECT_SOURCE_DIR}"
        "release_source_address=${RELEASE_SOURCE_ADDRESS}"
        "release_tested_build=${RELEASE_TESTED_BUILD}"
        "release_verdicts=${verdicts}"
        "release_ctest=${CMAKE_CTEST_COMMAND}"
        "release_git=${GIT_EXECUTABLE}"
        "release_compiler=${CMAKE_CXX_COMPILER}"
        "release_compiler_version=${compiler_version}"
        "release_mingw=${MINGW}"
        "release_linker=${CMAKE_LINKER}"
        "release_generator=${CMAKE_GENERATOR}"
        "release_generator_program=${CMAKE_MAKE_PROGRAM}"
        "release_readme_template=${readme_template}")
  string(REGEX MATCH "^([a-z_]+)=(.*)$" fact "${fact}")
  set(name "${CMAKE_MATCH_1}")
  set(value "${CMAKE_MATCH_2}")
  if(value MATCHES "]=======]")
    message(FATAL_ERROR "${name} holds ]=======], which a release cannot "
                        "carry: ${value}")
  endif()
  string(APPEND release_facts "set(${name} [=======[${value}]=======])\n")
endforeach()
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/release-build.cmake" CONTENT
     "# Written by the configure (release/release.cmake).\n@release_facts@"
     @ONLY)

# A release of an earlier test.exe goes as soon as a new one is built, and
# at every configure, the first step of a release attempt: whatever release
# the build tree holds is of the exe beside it, made since.
set(release_zip "${PROJECT_BINARY_DIR}/${release_folder_name}.zip")
set(release_checksum "${release_zip}${release_checksum_suffix}")
set(release_files "${release_zip}" "${release_checksum}"
                  "${release_checksum}${release_signature_suffix}")
file(REMOVE ${release_files})
add_custom_command(
  TARGET program
  POST_BUILD
  COMMENT "Taking away the release of the earlier test.exe, if any"
  COMMAND "${CMAKE_COMMAND}" -E rm -f ${release_files}
  VERBATIM)
