# Run by CPack once the release's files are laid out, before the zip is made
# (release.cmake says what a release is). Any failure here stops CPack, and
# then no zip is made.
cmake_policy(VERSION 3.25)

set(zip_name "${CPACK_PACKAGE_FILE_NAME}.zip")
set(program "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_RELEASE_PROGRAM}")

# Stops the release, saying why, in the words given.
macro(refuse)
  message(FATAL_ERROR "No release made: " ${ARGV})
endmacro()

# No earlier release, nor part of one, is left beside this one, however this
# one ends: its checksum or signature would be taken for this zip's.
file(REMOVE "${CPACK_PACKAGE_DIRECTORY}/${zip_name}"
  "${CPACK_PACKAGE_DIRECTORY}/${zip_name}.sha256"
  "${CPACK_PACKAGE_DIRECTORY}/${zip_name}.sha256.asc")

# Only a test.exe that the whole suite passed: every case of the exe has a
# passing verdict on these very bytes, from the one run.
execute_process(COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=${program}"
  "-DTESTED_BUILD=${CPACK_RELEASE_TESTED_BUILD}"
  "-DVERDICTS=${CPACK_RELEASE_VERDICTS}" "-DCTEST=${CPACK_RELEASE_CTEST}"
  -P "${CMAKE_CURRENT_LIST_DIR}/tested.cmake"
  RESULT_VARIABLE untested ERROR_VARIABLE why OUTPUT_QUIET)
if(untested)
  string(REGEX REPLACE "^CMake Error at [^\n]*:\n *" "" why "${why}")
  string(STRIP "${why}" why)
  refuse("${why}")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/buildinfo.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/sign.cmake")

# What a release has beyond an install, for whoever has only the zip: added
# to its README.txt, with Windows' line ends.
set(checksum "${zip_name}.sha256")
string(CONCAT release_part
  "\n"
  "This zip's folder also holds BUILDINFO.txt, which says how this test.exe\n"
  "was made, so that anyone can make the same bytes again and compare.\n"
  "\n"
  "Beside the zip, the release has ${checksum}, its SHA-256.\n"
  "Check the zip with it:\n"
  "\n"
  "    sha256sum -c ${checksum}\n"
  "\n"
  "or on Windows compare the hash in it with what this prints:\n"
  "\n"
  "    certutil -hashfile ${zip_name} SHA256\n")
if(signed_checksum)
  string(APPEND release_part
    "\n"
    "${checksum}.asc is the publisher's OpenPGP signature of the checksum\n"
    "file. With the publisher's public key, check it with:\n"
    "\n"
    "    gpg --verify ${checksum}.asc ${checksum}\n")
endif()
if(signed_program)
  string(APPEND release_part
    "\n"
    "test.exe carries the publisher's Authenticode signature. Windows shows\n"
    "it under Properties > Digital Signatures; PowerShell's\n"
    "Get-AuthenticodeSignature test.exe, or signtool verify /pa test.exe,\n"
    "checks it.\n"
    "\n"
    "To check test.exe against its source, build the commit that\n"
    "BUILDINFO.txt names as it says, then either take the signature off this\n"
    "test.exe and compare it with yours:\n"
    "\n"
    "    osslsigncode remove-signature -in test.exe -out unsigned.exe\n"
    "\n"
    "or put this signature on yours and compare that with this one:\n"
    "\n"
    "    osslsigncode extract-signature -in test.exe -out signature.der\n"
    "    osslsigncode attach-signature -sigin signature.der -CAfile CA.pem\n"
    "        -in YOURS.exe -out signed.exe\n"
    "\n"
    "where CA.pem holds the certificate of the authority that issued the\n"
    "publisher's.\n")
else()
  string(APPEND release_part
    "\n"
    "To check test.exe against its source, build the commit that\n"
    "BUILDINFO.txt names as it says, and compare the two test.exe files.\n")
endif()
string(REPLACE "\n" "\r\n" release_part "${release_part}")
file(APPEND "${CPACK_TEMPORARY_DIRECTORY}/README.txt" "${release_part}")
