# What CPack runs before it lays out the release's files (release.cmake
# hands it this): whether the disk has room for the whole release, laid out,
# zipped and put in place, each about the size of the files themselves.
# Refused here, a full disk is named as such; CPack's own words for it, once
# a write has failed, do not speak of the disk.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/shared.cmake")

# No earlier release, nor part of one, is left beside this one, however
# this one ends, a refusal here included.
remove_earlier_release()
if(EXISTS "${CPACK_RELEASE_PROGRAM_FILE}")
  kilobytes_of(needed "${CPACK_RELEASE_PROGRAM_FILE}")
  math(EXPR needed "${needed} * 3")
  refuse_unless_room("${CPACK_TOPLEVEL_DIRECTORY}" "${needed}")
endif()
