# Run by CPack once the zip is made, before it and its checksum file go into
# place: when SIGN_GPG_KEY names the publisher's OpenPGP key (sign.cmake has
# checked it), signs the checksum file that CPack then writes, ZIP.sha256,
# into ZIP.sha256.asc beside it. If that fails, the zip goes too, so that no
# release is left without the signature that was asked for.
cmake_policy(VERSION 3.25)
set(gpg_key "$ENV{SIGN_GPG_KEY}")
if(gpg_key STREQUAL "")
  return()
endif()
find_program(gpg gpg REQUIRED)
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${zip}" NAME)
  # The very bytes that CPack writes: the hash, two spaces, the name.
  file(SHA256 "${zip}" hash)
  set(checksum "${CPACK_TOPLEVEL_DIRECTORY}/${name}.sha256")
  file(WRITE "${checksum}" "${hash}  ${name}\n")
  set(signature "${CPACK_PACKAGE_DIRECTORY}/${name}.sha256.asc")
  execute_process(COMMAND "${gpg}" --batch --yes --armor --detach-sign
      --local-user "${gpg_key}" --output "${signature}" "${checksum}"
    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    file(REMOVE "${zip}" "${signature}")
    message(FATAL_ERROR "No release made: gpg could not sign the checksum "
      "with ${gpg_key}: ${output}")
  endif()
endforeach()
