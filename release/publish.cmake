# The release's last step, run by CPack once it has made the zip and before
# it copies it into place (steps.cmake lists the steps before): puts into
# the package folder the zip, its entries naming no owner and in the order
# of their names (strip-nondeterminism makes them so),
# its checksum ZIP.sha256 in the form sha256sum -c reads, and, when
# SIGN_GPG_KEY names the publisher's OpenPGP key (sign.cmake has tried it),
# the checksum's signature ZIP.sha256.asc.
# Each is made aside, then copied and read back; if any of it fails, as on
# a full disk, none of the three is left, and this says why. CPack then
# finds the zip in place and does not copy it again.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/shared.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/sign.cmake")

# The entries of CPack's zips name the user and group that own the files
# packed; the same files must give the same zip whoever packs them.
find_program(strip_nondeterminism strip-nondeterminism)
if(NOT strip_nondeterminism)
  refuse(
    "strip-nondeterminism is not installed (Debian's "
    "strip-nondeterminism): it takes the packer's user and group out of the "
    "zip, so that the same files give the same zip whoever packs them.")
endif()

set(gpg_key "$ENV{SIGN_GPG_KEY}")
if(CPACK_RELEASE_COMPARE_WITH)
  set(gpg_key "")
endif()
set(destination "${CPACK_PACKAGE_DIRECTORY}")

# withdraw_release(WHY OUTPUT NEEDED): leaves nothing of the release being
# put in place (the files published names, and zip), and says why: WHY, and,
# when the OUTPUT of what failed or the room left says so, that the disk,
# where a write of about NEEDED kilobytes failed, is full.
function(withdraw_release why output needed)
  disk_full_note(full "${destination}" "${output}" "${needed}")
  file(REMOVE ${published} "${zip}")
  refuse("${why}${full}")
endfunction()
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${zip}" NAME)
  set(checksum_name "${name}${release_checksum_suffix}")
  set(published "${destination}/${name}" "${destination}/${checksum_name}"
                "${destination}/${checksum_name}${release_signature_suffix}")

  if(NOT EXISTS "${zip}")
    withdraw_release("CPack made no ${name}." "" 1024)
  endif()
  kilobytes_of(zip_kilobytes "${zip}")
  # By its bare name: given a path with letters beyond ASCII in the C
  # locale, cmake's tar reads nothing and says nothing.
  get_filename_component(zip_folder "${zip}" DIRECTORY)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E tar tf "${name}"
    WORKING_DIRECTORY "${zip_folder}"
    RESULT_VARIABLE unreadable
    OUTPUT_VARIABLE listed
    ERROR_VARIABLE output)
  if(NOT listed MATCHES "/${CPACK_RELEASE_PROGRAM}\n")
    set(unreadable YES)
  endif()
  if(unreadable)
    withdraw_release("${name}, as CPack made it, cannot be read back: ${output}"
                     "${output}" "${zip_kilobytes}")
  endif()

  # Its times stay those CPack gave them, from SOURCE_DATE_EPOCH.
  execute_process(
    COMMAND "${strip_nondeterminism}" --type zip --timestamp
            "$ENV{SOURCE_DATE_EPOCH}" "${zip}"
    RESULT_VARIABLE failed
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(failed)
    withdraw_release(
      "strip-nondeterminism could not take the owners out of ${name} "
      "(${failed}): ${output}" "${output}" "${zip_kilobytes}")
  endif()
  file(SHA256 "${zip}" hash)
  set(checksum "${CPACK_TOPLEVEL_DIRECTORY}/${checksum_name}")
  file(WRITE "${checksum}" "${hash}  ${name}\n")
  set(files "${zip}" "${checksum}")
  if(NOT gpg_key STREQUAL "")
    set(signature "${checksum}${release_signature_suffix}")
    openpgp_sign(unsigned "${gpg_key}" "${checksum}" "${signature}")
    if(NOT unsigned STREQUAL "")
      withdraw_release(
        "gpg could not sign the checksum with ${gpg_key}: ${unsigned}"
        "${unsigned}" 64)
    endif()
    list(APPEND files "${signature}")
  endif()

  foreach(file IN LISTS files)
    get_filename_component(file_name "${file}" NAME)
    set(copy "${destination}/${file_name}")
    file(COPY_FILE "${file}" "${copy}" RESULT failed)
    set(whole NO)
    if(NOT failed AND EXISTS "${copy}")
      file(SHA256 "${file}" made)
      file(SHA256 "${copy}" copied)
      if(made STREQUAL copied)
        set(whole YES)
      endif()
    endif()
    if(NOT whole)
      kilobytes_of(needed "${file}")
      withdraw_release(
        "${file_name} could not be written whole into ${destination}. "
        "${failed}" "${failed}" "${needed}")
    endif()
  endforeach()
endforeach()

# What was made, and what the publisher publishes beside it and elsewhere.
if(NOT CPACK_RELEASE_COMPARE_WITH)
  include("${CMAKE_CURRENT_LIST_DIR}/buildinfo.cmake")
  set(made "${CPACK_TEMPORARY_DIRECTORY}/${release_buildinfo}")
  buildinfo_field(subject "${made}" Authenticode-Subject)
  buildinfo_field(key "${made}" OpenPGP-Key)
  message(STATUS "The release, in ${destination}: publish these files side "
                 "by side, as they are:")
  foreach(file IN LISTS files)
    get_filename_component(file_name "${file}" NAME)
    message(STATUS "  ${file_name}")
  endforeach()
  if(subject STREQUAL "")
    message(
      STATUS "test.exe is not signed: SIGN_PKCS12 and "
             "SIGN_PKCS12_PASSWORD_FILE sign it (docs/releasing.md says how).")
  else()
    message(
      STATUS "test.exe is signed by ${subject}: publish, on a page of your "
             "own, that subject and the certificate of the authority above "
             "yours (its root, or the intermediate that issued yours), which "
             "receivers name with scripts/verify-release --ca.")
  endif()
  if(key STREQUAL "")
    message(STATUS "The checksum is not signed: SIGN_GPG_KEY signs it.")
  else()
    message(
      STATUS "The checksum is signed by the OpenPGP key ${key}: publish that "
             "fingerprint and the public key (gpg --armor --export ${key}), "
             "which receivers name with scripts/verify-release --openpgp-key.")
  endif()
  message(STATUS "Then check the copies as published, with "
                 "scripts/verify-release, before you announce them.")
endif()
