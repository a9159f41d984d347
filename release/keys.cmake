# Whether the publisher's keys, given through the environment as for the
# release (sign.cmake lists the variables), can sign, tried before the
# suite runs so that a key that cannot is refused in seconds:
#
#   cmake -DPROGRAM=FILE -DSCRATCH=DIR -P keys.cmake
#
# PROGRAM, the built test.exe, is signed as a trial in the empty folder
# SCRATCH, which then goes; the OpenPGP key signs a trial text. The release
# tries them again, for a run of its own.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/sign.cmake")
if(NOT PROGRAM OR NOT SCRATCH)
  message(FATAL_ERROR "Give PROGRAM and SCRATCH.")
endif()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(said "")
if(NOT "$ENV{SIGN_PKCS12}" STREQUAL "")
  set(trial "${SCRATCH}/trial.exe")
  file(COPY_FILE "${PROGRAM}" "${trial}")
  string(TIMESTAMP now "%s" UTC)
  sign_program(
    signer subject root
    until stamp_root
    PROGRAM "${trial}"
    PKCS12 "$ENV{SIGN_PKCS12}"
    PASSWORD_FILE "$ENV{SIGN_PKCS12_PASSWORD_FILE}"
    TIMESTAMP_URL "$ENV{SIGN_TIMESTAMP_URL}"
    EPOCH "${now}"
    SCRATCH "${SCRATCH}")
  list(APPEND said "SIGN_PKCS12 signs test.exe")
endif()
if(NOT "$ENV{SIGN_GPG_KEY}" STREQUAL "")
  check_openpgp_key(fingerprint KEY "$ENV{SIGN_GPG_KEY}" SCRATCH "${SCRATCH}")
  list(APPEND said "SIGN_GPG_KEY signs the checksum")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
if(said)
  list(JOIN said "; " said)
  message(STATUS "The keys can sign: ${said}.")
else()
  message(STATUS "No keys given (SIGN_PKCS12, SIGN_GPG_KEY): the release "
                 "will not be signed.")
endif()
