# A release of the Windows build: a zip, test-VERSION-win64.zip, holding one
# folder of that name with test.exe, README.txt and BUILDINFO.txt, and beside
# it the zip's SHA-256 in the form sha256sum -c reads. The same commit gives
# the same zip bytes, wherever and whenever it is built.
#
# CPack makes it; package.cmake runs first, as the files are laid out, and
# packs only a test.exe that the suite passed, adds what a release has beyond
# an install, and signs test.exe when the publisher gives keys (sign.cmake
# says how); sign-checksum.cmake then signs the checksum file.

# Where the source of a release can be had, for whoever has only the zip.
set(RELEASE_SOURCE_ADDRESS "" CACHE STRING
  "Where the source of a release can be had; its publisher sets it")
if(RELEASE_SOURCE_ADDRESS STREQUAL "")
  set(source_address
    "Whoever made this copy did not say where its source is: ask them.")
else()
  set(source_address "Its source is at ${RELEASE_SOURCE_ADDRESS}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/README.txt.in" README.txt @ONLY
  NEWLINE_STYLE CRLF)
install(FILES "${PROJECT_BINARY_DIR}/README.txt" DESTINATION .)

# The build tree whose suite passed the test.exe to be packed: its record of
# the cases of the exe, and of each one's verdict on exactly which bytes. A
# second build of the same source may name the first, having built the same
# bytes.
set(RELEASE_TESTED_BUILD "${PROJECT_BINARY_DIR}" CACHE PATH
  "The build tree whose suite passed the test.exe that a release packs")

set(CPACK_GENERATOR ZIP)
set(release_name "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_FILE_NAME "${release_name}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/package.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/sign-checksum.cmake")
# What package.cmake needs to know of this build.
find_package(Git QUIET)
set(CPACK_RELEASE_PROGRAM "${program_file}")
set(CPACK_RELEASE_TESTED_BUILD "${RELEASE_TESTED_BUILD}")
set(CPACK_RELEASE_VERDICTS "${case_verdicts}")
set(CPACK_RELEASE_CTEST "${CMAKE_CTEST_COMMAND}")
set(CPACK_BUILDINFO_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_BUILDINFO_GIT "${GIT_EXECUTABLE}")
set(CPACK_BUILDINFO_COMPILER "${CMAKE_CXX_COMPILER}")
set(CPACK_BUILDINFO_COMPILER_VERSION
  "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
set(CPACK_BUILDINFO_MINGW "${MINGW}")
set(CPACK_BUILDINFO_LINKER "${CMAKE_LINKER}")
set(CPACK_BUILDINFO_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
include(CPack)

# A release of an earlier test.exe goes as soon as a new one is built:
# whatever release the build tree holds is of the exe beside it.
set(release_zip "${PROJECT_BINARY_DIR}/${release_name}.zip")
add_custom_command(TARGET program POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${release_zip}" "${release_zip}.sha256"
    "${release_zip}.sha256.asc"
  VERBATIM)
