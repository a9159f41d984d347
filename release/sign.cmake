# Two steps of the release (make-release.cmake lists them): the Authenticode
# signature of test.exe, and a check, before anything is zipped, of the
# OpenPGP key that signs the checksum. The publisher
# gives the keys through the environment at packaging time, never through
# the configure, each file by its full path:
#
#   SIGN_PKCS12                a PKCS#12 file: the code-signing certificate
#                              and its key
#   SIGN_PKCS12_PASSWORD_FILE  a file holding its password (optional)
#   SIGN_TIMESTAMP_URL         an RFC 3161 time-stamp server (optional)
#   SIGN_TIMESTAMP_CA          the root certificate of its authority, where
#                              that is not under the certificate's root
#   SIGN_TIMESTAMP_SECONDS     how long to wait for it (60 unless given)
#   SIGN_GPG_KEY               an OpenPGP key in the user's own GnuPG home
#
# A key that cannot sign stops the release: never an unsigned zip when a
# signed one was asked for. Secrets stay where the publisher keeps them: the
# password is read from its file by the tools themselves, and no command
# line here holds it.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/shared.cmake")

# run_tool(RESULT OUTPUT COMMAND...): runs COMMAND, with its status in the
# variable RESULT and what it said, on either stream, in OUTPUT; within
# run_tool_seconds, where that is set, past which RESULT says so.
function(run_tool result_variable output_variable)
  set(limit "")
  if(run_tool_seconds)
    set(limit TIMEOUT "${run_tool_seconds}")
  endif()
  execute_process(
    COMMAND ${ARGN}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output ${limit})
  set(${result_variable} "${result}" PARENT_SCOPE)
  set(${output_variable} "${output}" PARENT_SCOPE)
endfunction()

# pkcs12_certificate(OUT CERTIFICATE_OUT P12 FILE [PASSWORD_FILE FILE]
#                    OPENSSL openssl SCRATCH DIR): opens the PKCS#12 file
# P12 with the password in PASSWORD_FILE, or none, or stops the release
# saying why. OUT is set to what osslsigncode takes to read the password,
# CERTIFICATE_OUT to a file in SCRATCH that holds the certificate alone.
function(pkcs12_certificate out certificate_out)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "P12;PASSWORD_FILE;OPENSSL;SCRATCH"
                        "")
  set(p12 "${arg_P12}")
  set(password_file "${arg_PASSWORD_FILE}")
  set(openssl "${arg_OPENSSL}")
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
  set(certificate "${arg_SCRATCH}/signer.pem")
  set(legacy "")
  run_tool(result output "${openssl}" pkcs12 -in "${p12}" -passin "${passin}"
           -nokeys -clcerts -out "${certificate}")
  if(result)
    # Keys made with older tools use ciphers that OpenSSL 3 keeps apart.
    set(legacy -legacy)
    run_tool(result output "${openssl}" pkcs12 -legacy -in "${p12}" -passin
             "${passin}" -nokeys -clcerts -out "${certificate}")
  endif()
  if(NOT result)
    # And the authorities' certificates beside it, its chain.
    run_tool(result output "${openssl}" pkcs12 ${legacy} -in "${p12}" -passin
             "${passin}" -nokeys -cacerts -out "${arg_SCRATCH}/authorities.pem")
  endif()
  disk_full_note(full "${arg_SCRATCH}" "${output}" 64)
  if(result AND NOT full STREQUAL "")
    refuse("${p12} could not be read.${full}")
  elseif(result)
    set(why "a wrong password, or not a PKCS#12 file")
    if(NOT password_file STREQUAL "")
      # The tools take the password file's first line, all of it but the
      # line feed: a Windows line end leaves a CR in the password.
      file(READ "${password_file}" bytes HEX)
      if(bytes MATCHES "^(..)*0d(0a|$)")
        set(why
            "its line ends in CR LF, a Windows line end, and the tools "
            "take the CR for part of the password: save the file with a line "
            "feed alone at its end, or none")
        string(CONCAT why ${why})
        refuse("${p12} cannot be opened with the password in "
               "${password_file} (SIGN_PKCS12_PASSWORD_FILE): ${why}.")
      endif()
    endif()
    refuse("${p12} cannot be opened ${password_from}: ${why}. OpenSSL "
           "said: ${output}")
  endif()
  set(${out} "${password}" PARENT_SCOPE)
  set(${certificate_out} "${certificate}" PARENT_SCOPE)
endfunction()

# certificate_names(SUBJECT_OUT ISSUER_OUT CERTIFICATE OPENSSL): the subject
# and the issuer of the PEM CERTIFICATE, as Authenticode-Subject writes one.
function(certificate_names subject_out issuer_out certificate openssl)
  execute_process(
    COMMAND "${openssl}" x509 -in "${certificate}" -noout -subject -issuer
            -nameopt compat OUTPUT_VARIABLE lines ERROR_QUIET)
  set(subject "")
  set(issuer "")
  # A subject may hold a line break, which the release then refuses.
  if(lines MATCHES "^subject=(.*)\nissuer=([^\n]*)\n?$")
    set(subject "${CMAKE_MATCH_1}")
    set(issuer "${CMAKE_MATCH_2}")
  endif()
  set(${subject_out} "${subject}" PARENT_SCOPE)
  set(${issuer_out} "${issuer}" PARENT_SCOPE)
endfunction()

# certificate_root(OUT CERTIFICATE AUTHORITIES P12 OPENSSL): OUT is the
# subject of the self-signed root that the certificates of the PEM file
# AUTHORITIES, the PKCS#12's others, lead CERTIFICATE up to. Windows and
# the receivers' check trust the root alone, and build the chain from the
# certificates that the signature carries, which are the PKCS#12's: where
# one between is missing, the release is refused, naming it.
function(certificate_root out certificate authorities p12 openssl)
  set(count 0)
  if(EXISTS "${authorities}")
    file(READ "${authorities}" pem)
    string(REGEX MATCHALL
                 "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----"
                 blocks "${pem}")
    foreach(block IN LISTS blocks)
      math(EXPR count "${count} + 1")
      file(WRITE "${authorities}.${count}" "${block}\n")
      certificate_names(subject_${count} issuer_${count}
                        "${authorities}.${count}" "${openssl}")
      file(REMOVE "${authorities}.${count}")
    endforeach()
    file(REMOVE "${authorities}")
  endif()
  certificate_names(subject issuer "${certificate}" "${openssl}")
  set(signer "${subject}")
  foreach(depth RANGE 8)
    if(subject STREQUAL issuer)
      set(${out} "${subject}" PARENT_SCOPE)
      return()
    endif()
    set(above "")
    if(count GREATER 0)
      foreach(index RANGE 1 ${count})
        if("${subject_${index}}" STREQUAL issuer)
          set(above "${index}")
        endif()
      endforeach()
    endif()
    if(above STREQUAL "")
      break()
    endif()
    set(subject "${subject_${above}}")
    set(issuer "${issuer_${above}}")
  endforeach()
  refuse(
    "${p12} holds no certificate of ${issuer}, which issued the "
    "certificate of ${subject} on the way from ${signer} to a root "
    "authority: Windows and the receivers, who trust the root alone, could "
    "not tell that ${signer} is under it. Make the PKCS#12 again with its "
    "chain: with AUTHORITIES.pem holding the certificates of ${issuer} and "
    "of each authority above it up to the root, "
    "openssl pkcs12 -export -inkey KEY.pem -in CERTIFICATE.pem "
    "-certfile AUTHORITIES.pem -out WITH-CHAIN.p12 (or, from the one you "
    "have: openssl pkcs12 -in ${p12} -out ALL.pem, which asks for a pass "
    "phrase to keep the key in ALL.pem encrypted, then the same with -in "
    "ALL.pem in place of -inkey and -in, and ALL.pem removed after).")
endfunction()

# certificate_subject(OUT UNTIL_OUT CERTIFICATE P12 OPENSSL): OUT is the
# subject of the certificate in the file CERTIFICATE, from P12, as openssl
# shows it, and UNTIL_OUT the end of its validity, once it is seen to be for
# code signing and valid now; else the release stops, saying why. The file
# goes.
function(certificate_subject out until_out certificate p12 openssl)
  run_tool(result output "${openssl}" x509 -in "${certificate}" -noout -subject
           -dates -dateopt iso_8601 -ext extendedKeyUsage)
  if(result)
    get_filename_component(scratch "${certificate}" DIRECTORY)
    disk_full_note(full "${scratch}" "${output}" 64)
    if(NOT full STREQUAL "")
      refuse("the certificate in ${p12} could not be read.${full}")
    endif()
    refuse("${p12} holds no certificate that OpenSSL can read: ${output}")
  endif()
  set(about "${output}")
  certificate_names(subject ignored "${certificate}" "${openssl}")
  if(subject MATCHES "[\r\n]")
    refuse("the certificate in ${p12} has a subject that is not one line.")
  endif()
  if(NOT about MATCHES "Code Signing")
    refuse("the certificate in ${p12} is not for code signing: its extended "
           "key usage has no codeSigning. ${about}")
  endif()
  run_tool(result output "${openssl}" x509 -in "${certificate}" -noout
           -checkend 0)
  if(result)
    refuse("the certificate in ${p12} has expired. ${about}")
  endif()
  file(REMOVE "${certificate}")

  # Only a certificate valid now makes a signature that checks out now. Its
  # signing time may come before its notBefore: that time is the signer's
  # own claim, which no one checks against the certificate (only a time
  # stamp's time is trusted), so an older commit signs with a new
  # certificate. The dates read as text in the same form compare as times.
  string(REGEX MATCH "notBefore=([0-9-]+ [0-9:]+)Z" ignored "${about}")
  set(not_before "${CMAKE_MATCH_1}")
  utc_now(now)
  if(not_before STRGREATER now)
    refuse(
      "the certificate in ${p12} is not valid yet: it is valid from "
      "${not_before} UTC (its notBefore), and it is now ${now} UTC. Sign "
      "once it is valid, or with a certificate that is valid now. ${about}")
  endif()
  string(REGEX MATCH "notAfter=([0-9-]+ [0-9:]+)Z" ignored "${about}")
  set(${out} "${subject}" PARENT_SCOPE)
  set(${until_out} "${CMAKE_MATCH_1} UTC" PARENT_SCOPE)
endfunction()

# sign_program(OUT SUBJECT_OUT ROOT_OUT UNTIL_OUT STAMP_ROOT_OUT PROGRAM FILE
#              PKCS12 FILE [PASSWORD_FILE FILE] [TIMESTAMP_URL URL] EPOCH
#              SECONDS SCRATCH DIR): signs PROGRAM in place, its signing time
# EPOCH (the entries' time). OUT is set to the signing tool, as put_signed
# names it, for BUILDINFO.txt (the signed bytes depend on it too),
# SUBJECT_OUT to the certificate's subject, as openssl x509 -nameopt compat
# gives it, ROOT_OUT to its root authority's (certificate_root), UNTIL_OUT
# to the end of its validity, YYYY-MM-DD HH:MM:SS UTC, and STAMP_ROOT_OUT
# to the file of the timestamp authority's root where that is not ROOT_OUT
# (SIGN_TIMESTAMP_CA), else to nothing (check_timestamp). With no
# time-stamp server asked, an RSA key gives the same signed bytes for the
# same commit.
function(sign_program out subject_out root_out until_out stamp_root_out)
  cmake_parse_arguments(
    PARSE_ARGV 5 arg ""
    "PROGRAM;PKCS12;PASSWORD_FILE;TIMESTAMP_URL;EPOCH;SCRATCH" "")
  set(p12 "${arg_PKCS12}")
  set(password_file "${arg_PASSWORD_FILE}")
  get_filename_component(program_name "${arg_PROGRAM}" NAME)
  find_program(osslsigncode osslsigncode)
  find_program(openssl openssl)
  if(NOT osslsigncode OR NOT openssl)
    refuse("SIGN_PKCS12 asks for an Authenticode signature, which takes "
           "osslsigncode and openssl (Debian's packages of those names).")
  endif()
  pkcs12_certificate(
    password certificate
    P12 "${p12}"
    PASSWORD_FILE "${password_file}"
    OPENSSL "${openssl}"
    SCRATCH "${arg_SCRATCH}")
  # The chain, kept for the timestamp's check: certificate_root reads it
  # away.
  set(chain "${arg_SCRATCH}/chain.pem")
  file(REMOVE "${chain}")
  if(EXISTS "${arg_SCRATCH}/authorities.pem")
    file(COPY_FILE "${arg_SCRATCH}/authorities.pem" "${chain}")
  endif()
  certificate_root(root "${certificate}" "${arg_SCRATCH}/authorities.pem"
                   "${p12}" "${openssl}")
  # Its chain by the authorities' keys, not by their names alone: a
  # certificate of the intermediate's name with another key would make a
  # release that every receiver's check fails. Each link the PKCS#12 holds
  # is verified, up to the last (a certificate that is its own issuer, with
  # none, verifies by itself); none of this machine's authorities count,
  # and the times are certificate_subject's to judge.
  set(anchors "${chain}")
  if(NOT EXISTS "${chain}")
    set(anchors "${certificate}")
  else()
    file(SIZE "${chain}" size)
    if(size EQUAL 0)
      set(anchors "${certificate}")
    endif()
  endif()
  run_tool(result said "${openssl}" verify -no-CApath -no-CAstore
           -no_check_time -partial_chain -CAfile "${anchors}" -purpose any
           "${certificate}")
  if(result)
    string(REGEX MATCH "error [0-9]+ at [0-9]+ depth lookup: [^\n]*" error
                 "${said}")
    refuse(
      "the chain in ${p12}, up to ${root}, does not "
      "hold by its authorities' keys, as receivers' checks verify it: "
      "openssl verify says: ${error}. Make the PKCS#12 again with the "
      "certificates of the authorities that issued yours.")
  endif()
  certificate_subject(subject until "${certificate}" "${p12}" "${openssl}")

  set(timestamp "")
  if(NOT "${arg_TIMESTAMP_URL}" STREQUAL "")
    # Named twice: osslsigncode asks the next server named when one fails,
    # which makes a second try of it.
    set(timestamp -ts "${arg_TIMESTAMP_URL}" -ts "${arg_TIMESTAMP_URL}")
  endif()
  set(signed "${arg_SCRATCH}/signed.exe")
  file(REMOVE "${signed}")
  # A server that never answers stops the signing, past a minute or the
  # publisher's SIGN_TIMESTAMP_SECONDS.
  set(run_tool_seconds "")
  if(timestamp)
    set(run_tool_seconds 60)
    if("$ENV{SIGN_TIMESTAMP_SECONDS}" MATCHES "^[1-9][0-9]*$")
      set(run_tool_seconds "$ENV{SIGN_TIMESTAMP_SECONDS}")
    endif()
  endif()
  run_tool(result output "${osslsigncode}" sign -pkcs12 "${p12}" ${password} -h
           sha256 -time "${arg_EPOCH}" ${timestamp} -in "${arg_PROGRAM}" -out
           "${signed}")
  set(waited "${run_tool_seconds}")
  set(run_tool_seconds "")
  if(result MATCHES "timeout")
    file(REMOVE "${signed}")
    refuse(
      "the time-stamp server at ${arg_TIMESTAMP_URL} (SIGN_TIMESTAMP_URL) "
      "did not answer within ${waited} seconds: try again "
      "later, or another server, or give it longer with "
      "SIGN_TIMESTAMP_SECONDS.")
  endif()
  if(result AND timestamp)
    # Whether it is the server: the same signature without one.
    set(saved_output "${output}")
    file(REMOVE "${signed}")
    run_tool(result output "${osslsigncode}" sign -pkcs12 "${p12}" ${password}
             -h sha256 -time "${arg_EPOCH}" -in "${arg_PROGRAM}" -out
             "${signed}")
    file(REMOVE "${signed}")
    if(NOT result)
      string(REGEX MATCH "[^\n]*[Ff]ail[^\n]*" said "${saved_output}")
      refuse(
        "the time-stamp server at ${arg_TIMESTAMP_URL} "
        "(SIGN_TIMESTAMP_URL) gave no time stamp, so ${program_name} could "
        "not be signed with one: check the address and that this machine "
        "reaches it, or unset SIGN_TIMESTAMP_URL to sign without a time "
        "stamp. osslsigncode said: ${said}")
    endif()
    set(output "${saved_output}")
  endif()
  if(result)
    file(REMOVE "${signed}")
    kilobytes_of(needed "${arg_PROGRAM}")
    disk_full_note(full "${arg_SCRATCH}" "${output}" "${needed}")
    refuse("osslsigncode could not sign ${program_name}.${full} "
           "osslsigncode said: ${output}")
  endif()
  set(stamp_root "")
  if(timestamp)
    check_timestamp(
      stamp_root SIGNED "${signed}" CHAIN "${chain}" ROOT "${root}" URL
      "${arg_TIMESTAMP_URL}" SCRATCH "${arg_SCRATCH}")
  endif()
  file(REMOVE "${chain}")
  put_signed(signer "${signed}" "${arg_PROGRAM}" "${osslsigncode}")
  set(${out} "${signer}" PARENT_SCOPE)
  set(${subject_out} "${subject}" PARENT_SCOPE)
  set(${root_out} "${root}" PARENT_SCOPE)
  set(${until_out} "${until}" PARENT_SCOPE)
  set(${stamp_root_out} "${stamp_root}" PARENT_SCOPE)
endfunction()

# check_timestamp(OUT SIGNED FILE CHAIN FILE ROOT NAME URL URL SCRATCH DIR):
# that the timestamp the server at URL put on SIGNED's signature is that
# signature's own and verifies, as a receiver's check verifies it: under
# the certificate's root (CHAIN, the PKCS#12's authorities, up to ROOT), or
# else under the root in the file that SIGN_TIMESTAMP_CA names, which OUT is
# then set to, for receivers to name with --timestamp-ca. Else the release
# stops, saying why.
function(check_timestamp out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SIGNED;CHAIN;ROOT;URL;SCRATCH" "")
  set(signed "${arg_SIGNED}")
  set(chain "${arg_CHAIN}")
  set(root "${arg_ROOT}")
  set(url "${arg_URL}")
  set(scratch "${arg_SCRATCH}")
  find_program(osslsigncode osslsigncode)
  find_program(openssl openssl)
  set(parts "${scratch}/stamp")
  file(REMOVE_RECURSE "${parts}")
  execute_process(
    COMMAND "${osslsigncode}" extract-signature -in "${signed}" -out
            "${scratch}/stamped.der" OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND bash "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/signature.sh"
            "${scratch}/stamped.der" "${parts}" OUTPUT_QUIET ERROR_QUIET)
  set(token "${parts}/token.1")
  set(verify "${openssl}" ts -verify -token_in -in "${token}" -data
             "${parts}/value")
  set(${out} "" PARENT_SCOPE)
  set(stamp_ca "$ENV{SIGN_TIMESTAMP_CA}")
  if(NOT EXISTS "${token}")
    set(why "it holds no timestamp")
  elseif(EXISTS "${chain}" AND NOT IS_DIRECTORY "${chain}")
    run_tool(result said ${verify} -CAfile "${chain}")
    if(NOT result)
      file(REMOVE_RECURSE "${parts}" "${scratch}/stamped.der")
      return()
    endif()
  endif()
  if(EXISTS "${token}" AND NOT stamp_ca STREQUAL "")
    if(NOT IS_ABSOLUTE "${stamp_ca}" OR NOT EXISTS "${stamp_ca}")
      refuse("SIGN_TIMESTAMP_CA must name its file by a full path, and "
             "there is no file ${stamp_ca}.")
    endif()
    run_tool(result said ${verify} -CAfile "${stamp_ca}")
    if(NOT result)
      file(REMOVE_RECURSE "${parts}" "${scratch}/stamped.der")
      set(${out} "${stamp_ca}" PARENT_SCOPE)
      return()
    endif()
  endif()
  if(EXISTS "${token}")
    # By its own certificates alone: whether it is this signature's at all.
    execute_process(
      COMMAND "${openssl}" pkcs7 -inform DER -in "${token}" -print_certs -out
              "${parts}/own.pem" OUTPUT_QUIET ERROR_QUIET)
    run_tool(result said ${verify} -CAfile "${parts}/own.pem" -partial_chain
             -no_check_time)
    if(result)
      set(why
          "it is not a timestamp of this signature: it does not verify over "
          "the signature's value even by its own certificates")
    elseif(stamp_ca STREQUAL "")
      set(why
          "its authority is not under ${root}, the root that receivers name: "
          "they could not check it. Give its authority's root certificate in "
          "SIGN_TIMESTAMP_CA, by a full path, for them to name with "
          "--timestamp-ca")
    else()
      set(why "its authority is under neither ${root} nor the root in "
              "${stamp_ca} (SIGN_TIMESTAMP_CA)")
    endif()
  endif()
  file(REMOVE_RECURSE "${parts}" "${scratch}/stamped.der")
  string(CONCAT why ${why})
  refuse("the time-stamp server at ${url} (SIGN_TIMESTAMP_URL) gave a "
         "timestamp that receivers cannot take: ${why}. Unset "
         "SIGN_TIMESTAMP_URL to sign without a time stamp.")
endfunction()

# signature_timestamp(OUT PROGRAM SCRATCH): OUT is the time of the RFC 3161
# timestamp on PROGRAM's Authenticode signature, as YYYY-MM-DD HH:MM:SS
# UTC, as the timestamp authority's token gives it; or none, where the
# signature has no timestamp. It is read from the signature's bytes alone,
# so that the same signature gives the same words wherever it is read.
function(signature_timestamp out program scratch)
  set(${out} none PARENT_SCOPE)
  find_program(osslsigncode osslsigncode)
  find_program(openssl openssl)
  set(signature "${scratch}/stamped.der")
  execute_process(COMMAND "${osslsigncode}" extract-signature -in "${program}"
                          -out "${signature}" OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND "${openssl}" asn1parse -inform DER -in "${signature}"
                  OUTPUT_VARIABLE parsed ERROR_QUIET)
  # The countersignature's token: two lines below the attribute's name.
  string(CONCAT countersignature
                ":1\\.3\\.6\\.1\\.4\\.1\\.311\\.3\\.3\\.1 *\n[^\n]*\n"
                " *([0-9]+):d=[0-9]+ +hl=([0-9]+) +l= *([0-9]+) cons: SEQUENCE")
  string(REGEX MATCH "${countersignature}" token "${parsed}")
  if(token STREQUAL "")
    file(REMOVE "${signature}")
    return()
  endif()
  math(EXPR length "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
  execute_process(
    COMMAND
      "${openssl}" asn1parse -inform DER -in "${signature}" -offset
      "${CMAKE_MATCH_1}" -length "${length}" -noout -out "${scratch}/token.der"
    OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND "${openssl}" ts -reply -token_in -in "${scratch}/token.der"
            -token_out -text OUTPUT_VARIABLE text ERROR_QUIET)
  file(REMOVE "${signature}" "${scratch}/token.der")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(text MATCHES
     "Time stamp: ([A-Z][a-z][a-z]) +([0-9]+) ([0-9:]+)[.0-9]* ([0-9]+) GMT")
    list(FIND months "${CMAKE_MATCH_1}" month)
    math(EXPR month "${month} + 1")
    set(day "${CMAKE_MATCH_2}")
    foreach(number IN ITEMS month day)
      if(${number} LESS 10)
        set(${number} "0${${number}}")
      endif()
    endforeach()
    set(${out} "${CMAKE_MATCH_4}-${month}-${day} ${CMAKE_MATCH_3} UTC"
        PARENT_SCOPE)
  endif()
endfunction()

# put_signed(OUT SIGNED PROGRAM OSSLSIGNCODE): the signed file SIGNED takes
# PROGRAM's place, and OUT names the signing tool, as its version line does
# (release_tools adds its package for BUILDINFO.txt).
function(put_signed out signed program osslsigncode)
  file(RENAME "${signed}" "${program}")
  first_line(signer "${osslsigncode}" --version)
  string(REGEX REPLACE ",? *using:?$" "" signer "${signer}")
  set(${out} "${signer}" PARENT_SCOPE)
endfunction()

# attach_signature(OUT PROGRAM FILE RECEIVED FILE SCRATCH DIR): puts the
# Authenticode signature of the received test.exe RECEIVED, if it has one,
# on PROGRAM in place, and sets OUT as sign_program does, or to "" when
# RECEIVED is not signed. Whether the signature is good is not asked here:
# the bytes it gives are compared.
function(attach_signature out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROGRAM;RECEIVED;SCRATCH" "")
  set(${out} "" PARENT_SCOPE)
  find_program(osslsigncode osslsigncode)
  if(NOT osslsigncode)
    refuse("a signature to attach takes osslsigncode (Debian's package of "
           "that name).")
  endif()
  set(signature "${arg_SCRATCH}/signature.der")
  file(REMOVE "${signature}")
  run_tool(result output "${osslsigncode}" extract-signature -in
           "${arg_RECEIVED}" -out "${signature}")
  if(result OR NOT EXISTS "${signature}")
    return()
  endif()
  set(signed "${arg_SCRATCH}/signed.exe")
  file(REMOVE "${signed}")
  # It checks the signature after attaching it, and says it failed when it
  # has no authority's certificate to check it with; the file is made all
  # the same.
  run_tool(result output "${osslsigncode}" attach-signature -sigin
           "${signature}" -in "${arg_PROGRAM}" -out "${signed}")
  if(NOT EXISTS "${signed}")
    refuse("osslsigncode could not attach the received signature: ${output}")
  endif()
  put_signed(signer "${signed}" "${arg_PROGRAM}" "${osslsigncode}")
  set(${out} "${signer}" PARENT_SCOPE)
endfunction()

# check_openpgp_key(OUT KEY KEY SCRATCH DIR): that KEY, in the user's GnuPG
# home, can sign, with the very command that signs the checksum, before
# anything is zipped; OUT is set to its primary key's fingerprint.
function(check_openpgp_key out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "KEY;SCRATCH" "")
  set(key "${arg_KEY}")
  find_program(gpg gpg)
  if(NOT gpg)
    refuse("SIGN_GPG_KEY asks for an OpenPGP signature, which takes gpg "
           "(Debian's gnupg).")
  endif()
  run_tool(result output "${gpg}" --batch --with-colons --list-secret-keys --
           "${key}")
  if(result)
    refuse("the OpenPGP key ${key} (SIGN_GPG_KEY) is not in this user's "
           "GnuPG keyring, or its secret part is not. gpg said: ${output}")
  endif()
  string(REGEX MATCHALL "(^|\n)sec:[^\n]*\nfpr:[^\n]*" keys "${output}")
  list(LENGTH keys count)
  if(NOT count EQUAL 1)
    refuse("SIGN_GPG_KEY, ${key}, names ${count} secret keys of this user's "
           "keyring: name the one to sign with by its fingerprint.")
  endif()
  string(REGEX MATCH "\nfpr:+([0-9A-F]+):" ignored "${keys}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  # A key can be there and still not sign (expired, revoked, or locked by a
  # passphrase that a batch cannot ask for): a trial signature tells.
  set(trial "${arg_SCRATCH}/signing-trial.txt")
  file(WRITE "${trial}" "A trial signature.\n")
  openpgp_sign(output "${key}" "${trial}" "${trial}.asc")
  file(REMOVE "${trial}" "${trial}.asc")
  if(output STREQUAL "")
    return()
  endif()
  # gpg says the same line once for each try.
  string(REGEX MATCHALL "[^\n]+" said "${output}")
  list(REMOVE_DUPLICATES said)
  list(JOIN said " " said)
  if(output MATCHES "Inappropriate ioctl|[Pp]inentry|[Pp]assphrase|[Cc]ancel")
    refuse(
      "the OpenPGP key ${key} (SIGN_GPG_KEY) has a passphrase, which "
      "gpg cannot ask for while the release is made. Unlock it first, and "
      "gpg-agent keeps it unlocked for 10 minutes from its last use, 2 hours "
      "at most (its default-cache-ttl and max-cache-ttl). In a terminal: "
      "gpg --local-user ${key} --sign --output /dev/null /dev/null . In a "
      "script with no terminal, with the passphrase in a file that only you "
      "can read: gpg --batch --pinentry-mode loopback --passphrase-file FILE "
      "--local-user ${key} --sign --output /dev/null /dev/null . Or sign "
      "with a key that has none. gpg said: ${said}")
  endif()
  refuse("the OpenPGP key ${key} (SIGN_GPG_KEY) cannot sign: it may "
         "have expired or been revoked. gpg said: ${said}")
endfunction()

# openpgp_sign(OUT KEY FILE SIGNATURE): FILE's detached, ASCII-armoured
# signature by KEY, into SIGNATURE. OUT is "" when it is made, else why not,
# in gpg's words.
function(openpgp_sign out key file signature)
  find_program(gpg gpg REQUIRED)
  run_tool(result output "${gpg}" --batch --yes --armor --detach-sign
           --local-user "${key}" --output "${signature}" "${file}")
  if(result AND output STREQUAL "")
    set(output "gpg ended with ${result}")
  elseif(NOT result)
    set(output "")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()
