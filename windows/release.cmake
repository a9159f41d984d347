# A release of the Windows build: a zip, test-VERSION-win64.zip, holding one
# folder of that name with test.exe, README.txt and BUILDINFO.txt, and beside
# it the zip's SHA-256 in the form sha256sum -c reads. The same commit gives
# the same zip bytes, wherever and whenever it is built: BUILDINFO.txt is
# written, and the entries' time chosen, as the zip is made (buildinfo.cmake).
configure_file("${CMAKE_CURRENT_LIST_DIR}/README.txt.in" README.txt @ONLY
  NEWLINE_STYLE CRLF)
install(FILES "${PROJECT_BINARY_DIR}/README.txt" DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(release_name "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_FILE_NAME "${release_name}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/buildinfo.cmake")
# What buildinfo.cmake needs to know of this build.
find_package(Git QUIET)
set(CPACK_BUILDINFO_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_BUILDINFO_GIT "${GIT_EXECUTABLE}")
set(CPACK_BUILDINFO_COMPILER "${CMAKE_CXX_COMPILER}")
set(CPACK_BUILDINFO_COMPILER_VERSION
  "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
set(CPACK_BUILDINFO_MINGW "${MINGW}")
set(CPACK_BUILDINFO_LINKER "${CMAKE_LINKER}")
set(CPACK_BUILDINFO_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
include(CPack)

# A zip of an earlier test.exe goes as soon as a new one is built: whatever
# zip the build tree holds is of the exe beside it.
set(release_zip "${PROJECT_BINARY_DIR}/${release_name}.zip")
add_custom_command(TARGET program POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${release_zip}" "${release_zip}.sha256"
  VERBATIM)
