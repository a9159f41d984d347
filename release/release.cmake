# A release of the Windows build: a zip, test-VERSION-win64.zip, holding one
# folder of that name with test.exe, README.txt and BUILDINFO.txt, and beside
# it the zip's SHA-256 in the form sha256sum -c reads and, when the publisher
# signs it, that checksum's OpenPGP signature (names.txt names each, and
# RELEASES.md says what each holds). The same commit gives the same zip
# bytes, wherever, whenever and by whomever it is built.
#
# CPack makes it. steps.cmake lists the steps: only a tested exe, what it
# is made from, its Authenticode signature, BUILDINFO.txt and README.txt;
# publish.cmake then puts the zip, its checksum and the signature in place.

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
                                       "${CMAKE_CURRENT_LIST_DIR}/names.txt")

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

set(CPACK_GENERATOR ZIP)
set(release_name "${PROJECT_NAME}-${PROJECT_VERSION}${release_folder_suffix}")
set(CPACK_PACKAGE_FILE_NAME "${release_name}")
# Every CPACK_ variable reaches the steps as it is here, whatever it holds.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_INSTALL_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/room.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/steps.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/publish.cmake")
# What the steps need to know of this build.
find_package(Git QUIET)
get_target_property(program_name program OUTPUT_NAME)
set(CPACK_RELEASE_PROGRAM "${program_name}${CMAKE_EXECUTABLE_SUFFIX}")
if(NOT CPACK_RELEASE_PROGRAM STREQUAL release_program)
  message(
    FATAL_ERROR "The program is ${CPACK_RELEASE_PROGRAM}, and "
                "release/names.txt calls it ${release_program}: make them one.")
endif()
set(CPACK_RELEASE_PROGRAM_FILE
    "${PROJECT_BINARY_DIR}/bin/${CPACK_RELEASE_PROGRAM}")
set(CPACK_RELEASE_TESTED_BUILD "${RELEASE_TESTED_BUILD}")
set(CPACK_RELEASE_VERDICTS "${verdicts}")
set(CPACK_RELEASE_CTEST "${CMAKE_CTEST_COMMAND}")
set(CPACK_RELEASE_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_RELEASE_GIT "${GIT_EXECUTABLE}")
set(CPACK_RELEASE_COMPILER "${CMAKE_CXX_COMPILER}")
set(CPACK_RELEASE_COMPILER_VERSION
    "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
set(CPACK_RELEASE_MINGW "${MINGW}")
set(CPACK_RELEASE_LINKER "${CMAKE_LINKER}")
set(CPACK_RELEASE_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
set(CPACK_RELEASE_README_TEMPLATE "${readme_template}")
set(CPACK_RELEASE_PROJECT "${PROJECT_NAME}")
set(CPACK_RELEASE_VERSION "${PROJECT_VERSION}")
set(CPACK_RELEASE_SOURCE_ADDRESS "${RELEASE_SOURCE_ADDRESS}")
include(CPack)

# A release of an earlier test.exe goes as soon as a new one is built:
# whatever release the build tree holds is of the exe beside it.
set(release_zip "${PROJECT_BINARY_DIR}/${release_name}.zip")
set(release_checksum "${release_zip}${release_checksum_suffix}")
add_custom_command(
  TARGET program
  POST_BUILD
  COMMENT "Taking away the release of the earlier test.exe, if any"
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${release_zip}" "${release_checksum}"
          "${release_checksum}${release_signature_suffix}"
  VERBATIM)
