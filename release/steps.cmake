# The release's steps, in order, run by CPack once the release's files are
# laid out and before the zip is made (release.cmake says what a release
# is); publish.cmake, the last step, runs once the zip is made. Each step is
# a function of its own file, handed what it needs. Any failure stops CPack,
# and then no zip is made.
#
# scripts/verify-release makes a zip only to compare it with a received
# one, byte for byte, with -D CPACK_RELEASE_COMPARE_WITH=FOLDER, the
# received zip's folder, unpacked: no suite passed the exe, which is not to
# be published. The received signature goes on test.exe instead of a new
# one, and the received BUILDINFO.txt's Authenticode-Subject and OpenPGP-Key
# are written again. That is an interface that stays: RELEASES.md says it.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/shared.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/buildinfo.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/sign.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/readme.cmake")

set(zip_name "${CPACK_PACKAGE_FILE_NAME}.zip")
set(folder "${CPACK_TEMPORARY_DIRECTORY}")
set(program "${folder}/${CPACK_RELEASE_PROGRAM}")
set(scratch "${CPACK_TOPLEVEL_DIRECTORY}")

# room.cmake, which CPack runs before it lays out the files, has already
# taken away any earlier release beside this one.

# 1. Only a test.exe that the whole suite passed: every case of the exe has
# a passing verdict on these very bytes, from the one run.
set(compare_with "${CPACK_RELEASE_COMPARE_WITH}")
if(compare_with)
  message(STATUS "A zip to compare with a release, not to publish: "
                 "no suite is asked whether it passed ${CPACK_RELEASE_PROGRAM}")
else()
  execute_process(
    COMMAND
      "${CMAKE_COMMAND}" "-DPROGRAM=${program}"
      "-DTESTED_BUILD=${CPACK_RELEASE_TESTED_BUILD}"
      "-DVERDICTS=${CPACK_RELEASE_VERDICTS}" "-DCTEST=${CPACK_RELEASE_CTEST}" -P
      "${CMAKE_CURRENT_LIST_DIR}/tested.cmake"
    RESULT_VARIABLE untested
    ERROR_VARIABLE why
    OUTPUT_QUIET)
  if(untested)
    string(REGEX REPLACE "^CMake Error at [^\n]*:\n *" "" why "${why}")
    string(REGEX REPLACE "\n *" " " why "${why}")
    string(STRIP "${why}" why)
    refuse("${why}")
  endif()
endif()

# 2. What the release is made from, and the time of its entries, which CPack
# gives them from SOURCE_DATE_EPOCH. A zip stores its times as local time,
# so it is made in UTC.
release_source(GIT "${CPACK_RELEASE_GIT}"
               SOURCE_DIR "${CPACK_RELEASE_SOURCE_DIR}")
set(ENV{SOURCE_DATE_EPOCH} "${release_epoch}")
set(ENV{TZ} UTC0)

# 3. The Authenticode signature, when the publisher gives a key, or the
# received one, to compare.
set(signer "")
set(signer_subject "")
if(compare_with)
  attach_signature(
    signer
    PROGRAM "${program}"
    RECEIVED "${compare_with}/${CPACK_RELEASE_PROGRAM}"
    SCRATCH "${scratch}")
  buildinfo_field(signer_subject "${compare_with}/${release_buildinfo}"
                  Authenticode-Subject)
elseif(NOT "$ENV{SIGN_PKCS12}" STREQUAL "")
  sign_program(
    signer
    PROGRAM "${program}"
    PKCS12 "$ENV{SIGN_PKCS12}"
    PASSWORD_FILE "$ENV{SIGN_PKCS12_PASSWORD_FILE}"
    TIMESTAMP_URL "$ENV{SIGN_TIMESTAMP_URL}"
    EPOCH "${release_epoch}"
    SCRATCH "${scratch}")
endif()

# 4. The OpenPGP key that publish.cmake signs the checksum with, tried
# before anything is zipped.
set(openpgp_key "")
if(compare_with)
  buildinfo_field(openpgp_key "${compare_with}/${release_buildinfo}"
                  OpenPGP-Key)
elseif(NOT "$ENV{SIGN_GPG_KEY}" STREQUAL "")
  check_openpgp_key(openpgp_key KEY "$ENV{SIGN_GPG_KEY}" SCRATCH "${scratch}")
endif()

# 5. BUILDINFO.txt: what it takes to make the same bytes again.
release_tools(
  tools
  COMPILER "${CPACK_RELEASE_COMPILER}"
  COMPILER_VERSION "${CPACK_RELEASE_COMPILER_VERSION}"
  LINKER "${CPACK_RELEASE_LINKER}"
  MINGW "${CPACK_RELEASE_MINGW}"
  SCRATCH "${scratch}")
set(build_type "${CPACK_RELEASE_BUILD_TYPE}")
if(CPACK_BUILD_CONFIG)
  set(build_type "${CPACK_BUILD_CONFIG}")
endif()
write_buildinfo(
  FILE "${folder}/${release_buildinfo}"
  RELEASE "${CPACK_PACKAGE_FILE_NAME}"
  COMMIT "${release_commit}"
  TREE "${release_tree}"
  SOURCE_ADDRESS "${CPACK_RELEASE_SOURCE_ADDRESS}"
  BUILD_TYPE "${build_type}"
  TOOLS "${tools}"
  EPOCH "${release_epoch}"
  EPOCH_FROM "${release_epoch_from}"
  SIGNER "${signer}"
  SUBJECT "${signer_subject}"
  OPENPGP_KEY "${openpgp_key}")

# 6. README.txt, with what a release has beyond an install.
readme_values(
  PROJECT "${CPACK_RELEASE_PROJECT}" VERSION "${CPACK_RELEASE_VERSION}"
  SOURCE_ADDRESS "${CPACK_RELEASE_SOURCE_ADDRESS}")
set(readme_zip "${zip_name}")
set(readme_checksum "${zip_name}${release_checksum_suffix}")
set(readme_folder "${CPACK_PACKAGE_FILE_NAME}")
set(readme_commit "${release_commit}")
set(readme_subject "${signer_subject}")
set(readme_openpgp_key "${openpgp_key}")
set(sections release)
if(release_commit STREQUAL "none")
  list(APPEND sections no_commit)
else()
  list(APPEND sections commit)
endif()
if(signer)
  list(APPEND sections signed_program)
else()
  list(APPEND sections unsigned_program)
endif()
if(NOT openpgp_key STREQUAL "")
  list(APPEND sections signed_checksum)
endif()
write_readme(FILE "${folder}/${release_readme}"
             TEMPLATE "${CPACK_RELEASE_README_TEMPLATE}" SECTIONS ${sections})

# 7. Room for what is still to be written: the zip, which is no larger than
# the files it holds, and its copy beside it, so that a full disk is named
# as such rather than in CPack's words.
file(GLOB packed "${folder}/*")
kilobytes_of(needed ${packed})
math(EXPR needed "${needed} * 2")
refuse_unless_room("${scratch}" "${needed}")
