# Part of package.cmake: signs test.exe with Authenticode, and checks, before
# anything is zipped, the OpenPGP key that sign-checksum.cmake signs the
# checksum with. The keys come from the environment at packaging time, never
# from the configure, each file by its full path:
#
#   SIGN_PKCS12                a PKCS#12 file: the code-signing certificate
#                              and its key
#   SIGN_PKCS12_PASSWORD_FILE  a file holding its password (optional)
#   SIGN_TIMESTAMP_URL         an RFC 3161 time-stamp server (optional)
#   SIGN_GPG_KEY               an OpenPGP key in the user's own GnuPG home
#
# A key that cannot sign stops the release: never an unsigned zip when a
# signed one was asked for.
#
# The signing time is the zip entries' (epoch, from buildinfo.cmake), and no
# time-stamp server is asked unless SIGN_TIMESTAMP_URL names one, so that with
# an RSA key the same commit gives the same signed bytes. Secrets stay where
# the publisher keeps them: the password is read from its file by the tools
# themselves, and no command line here holds it.
set(signed_program NO)
set(signed_checksum NO)
set(p12 "$ENV{SIGN_PKCS12}")
set(password_file "$ENV{SIGN_PKCS12_PASSWORD_FILE}")
set(gpg_key "$ENV{SIGN_GPG_KEY}")

# Runs COMMAND..., with its output in the variable output; a failure gives
# result.
macro(run_tool)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
endmacro()

if(NOT p12 STREQUAL "")
  find_program(osslsigncode osslsigncode)
  find_program(openssl openssl)
  if(NOT osslsigncode OR NOT openssl)
    refuse("SIGN_PKCS12 asks for an Authenticode signature, which takes "
      "osslsigncode and openssl (Debian's packages of those names).")
  endif()
  if(NOT IS_ABSOLUTE "${p12}")
    refuse("SIGN_PKCS12 must name its file by a full path, not ${p12}.")
  elseif(NOT EXISTS "${p12}" OR IS_DIRECTORY "${p12}")
    refuse("SIGN_PKCS12 names ${p12}, and there is no such file.")
  endif()
  if(password_file STREQUAL "")
    set(passin "pass:")
    set(password "")
    set(password_from "with no password (SIGN_PKCS12_PASSWORD_FILE is not set)")
  else()
    if(NOT IS_ABSOLUTE "${password_file}")
      refuse("SIGN_PKCS12_PASSWORD_FILE must name its file by a full path, "
        "not ${password_file}.")
    elseif(NOT EXISTS "${password_file}" OR IS_DIRECTORY "${password_file}")
      refuse("SIGN_PKCS12_PASSWORD_FILE names ${password_file}, and there "
        "is no such file.")
    endif()
    set(passin "file:${password_file}")
    set(password -readpass "${password_file}")
    set(password_from "with the password in ${password_file}")
  endif()

  # The certificate alone, which is public, to look at before signing.
  set(certificate "${CPACK_TOPLEVEL_DIRECTORY}/signer.pem")
  run_tool("${openssl}" pkcs12 -in "${p12}" -passin "${passin}" -nokeys
    -clcerts -out "${certificate}")
  if(result)
    # Keys made with older tools use ciphers that OpenSSL 3 keeps apart.
    run_tool("${openssl}" pkcs12 -legacy -in "${p12}" -passin "${passin}"
      -nokeys -clcerts -out "${certificate}")
  endif()
  if(result)
    refuse("${p12} cannot be opened ${password_from}: a wrong password, or "
      "not a PKCS#12 file. OpenSSL said: ${output}")
  endif()
  run_tool("${openssl}" x509 -in "${certificate}" -noout -subject -enddate
    -ext extendedKeyUsage)
  if(result)
    refuse("${p12} holds no certificate that OpenSSL can read: ${output}")
  endif()
  set(about "${output}")
  if(NOT about MATCHES "Code Signing")
    refuse("the certificate in ${p12} is not for code signing: its extended "
      "key usage has no codeSigning. ${about}")
  endif()
  run_tool("${openssl}" x509 -in "${certificate}" -noout -checkend 0)
  if(result)
    refuse("the certificate in ${p12} has expired. ${about}")
  endif()
  file(REMOVE "${certificate}")

  set(timestamp "")
  if(NOT "$ENV{SIGN_TIMESTAMP_URL}" STREQUAL "")
    set(timestamp -ts "$ENV{SIGN_TIMESTAMP_URL}")
  endif()
  run_tool("${osslsigncode}" sign -pkcs12 "${p12}" ${password} -h sha256
    -time "${epoch}" ${timestamp} -in "${program}" -out "${program}.signed")
  if(result)
    file(REMOVE "${program}.signed")
    refuse("osslsigncode could not sign ${CPACK_RELEASE_PROGRAM}: ${output}")
  endif()
  file(RENAME "${program}.signed" "${program}")
  # The same modes as the install gave it, whatever this user's umask.
  file(CHMOD "${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(signed_program YES)

  # The signed bytes depend on the signing tool too, so BUILDINFO.txt names
  # it.
  first_line(signer "${osslsigncode}" --version)
  string(REGEX REPLACE ",? *using:?$" "" signer "${signer}")
  debian_package(package "${osslsigncode}")
  string(CONCAT note
    "\n"
    "This test.exe is signed with Authenticode (SHA-256), its signing time\n"
    "the entries' time, by ${signer}${package}.\n"
    "Without its signature it is the test.exe that the build gives;\n"
    "README.txt says how to take the signature off, or put it on.\n")
  string(REPLACE "\n" "\r\n" note "${note}")
  file(APPEND "${buildinfo}" "${note}")
endif()

if(NOT gpg_key STREQUAL "")
  find_program(gpg gpg)
  if(NOT gpg)
    refuse("SIGN_GPG_KEY asks for an OpenPGP signature, which takes gpg "
      "(Debian's gnupg).")
  endif()
  run_tool("${gpg}" --batch --list-secret-keys -- "${gpg_key}")
  if(result)
    refuse("the OpenPGP key ${gpg_key} (SIGN_GPG_KEY) is not in this user's "
      "GnuPG keyring, or its secret part is not. gpg said: ${output}")
  endif()
  # A key can be there and still not sign (expired, revoked): a trial
  # signature tells, before anything is zipped.
  set(trial "${CPACK_TOPLEVEL_DIRECTORY}/signing-trial.txt")
  file(WRITE "${trial}" "A trial signature.\n")
  run_tool("${gpg}" --batch --yes --armor --detach-sign --local-user
    "${gpg_key}" --output "${trial}.asc" "${trial}")
  file(REMOVE "${trial}" "${trial}.asc")
  if(result)
    refuse("the OpenPGP key ${gpg_key} (SIGN_GPG_KEY) cannot sign: it may "
      "have expired or been revoked. gpg said: ${output}")
  endif()
  set(signed_checksum YES)
endif()
