# Makes the release of a tested Windows build, step by step, in the order
# below (RELEASES.md says what a release holds):
#
#   cmake -DBUILD=DIR [-DOUT=DIR] [-DTESTED_BUILD=DIR] -P make-release.cmake
#
# BUILD is the build tree (its configure wrote BUILD/release-build.cmake,
# which says what it is); the release goes into OUT, BUILD unless given;
# TESTED_BUILD is the build tree whose suite passed this test.exe, the one
# the configure named unless given. The publisher's keys come through the
# environment (sign.cmake lists the variables). With -DCOMPARE_WITH=FOLDER,
# the received release's folder, unpacked, it makes the zip again to compare
# with that one, as scripts/verify-release does: no suite is asked, the
# received signature goes on test.exe in place of a new one, and the
# received BUILDINFO.txt's Authenticode-Subject and OpenPGP-Key are written
# again. That switch is an interface that stays: RELEASES.md says it.
#
# A step that fails stops the release, saying why, and leaves nothing of
# one in OUT: neither its own files nor an earlier release's.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/shared.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/buildinfo.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/sign.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/readme.cmake")

if(NOT BUILD OR NOT EXISTS "${BUILD}/release-build.cmake")
  message(FATAL_ERROR "Give -DBUILD=DIR, a configured Windows build tree.")
endif()
include("${BUILD}/release-build.cmake")
set(out "${BUILD}")
if(OUT)
  set(out "${OUT}")
endif()
if(NOT TESTED_BUILD)
  set(TESTED_BUILD "${release_tested_build}")
endif()
set(compare_with "${COMPARE_WITH}")
set(folder_name "${release_folder_name}")
set(zip_name "${folder_name}.zip")
set(checksum_name "${zip_name}${release_checksum_suffix}")
set(signature_name "${checksum_name}${release_signature_suffix}")
set(release_files "${out}/${zip_name}" "${out}/${checksum_name}"
                  "${out}/${signature_name}")
set(scratch "${out}/${folder_name}.making")
set(folder "${scratch}/${folder_name}")

# 1. One attempt at a time in OUT: a second is refused at once, naming the
# first, and touches nothing of it. The lock is the system's, and goes with
# the process that holds it, however that ends; its file, and the one that
# names the attempt, go with a release made or refused, so that OUT holds
# the release alone. Then no earlier release, nor part of one, is left
# beside this one, however this one ends: its checksum or signature would
# be taken for this zip's.
file(MAKE_DIRECTORY "${out}")
set(attempt "${out}/.${folder_name}.attempt")
set(lock "${out}/.${folder_name}.lock")
file(
  LOCK "${lock}"
  GUARD PROCESS
  TIMEOUT 0
  RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  set(first "")
  if(EXISTS "${attempt}")
    file(READ "${attempt}" first)
    set(first " (${first})")
  endif()
  refuse("another attempt is making the release in ${out}${first}. Wait "
         "for it to end, or end it, then make the release again.")
endif()
# Whatever stops the release from here takes these with it (refuse).
set(release_made_on_the_way "${scratch}" "${attempt}" "${lock}")
# This process's id, as its child sees its parent.
execute_process(COMMAND sh -c "echo $PPID" OUTPUT_VARIABLE process
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
utc_now(started)
set(who "since ${started} UTC")
if(process MATCHES "^[0-9]+$")
  set(who "process ${process}, ${who}")
endif()
file(WRITE "${attempt}" "${who}")
# A release replaces the one OUT held whole, or leaves none: what this
# attempt removes it says, and so does its refusal (refuse).
set(release_removed "")
foreach(file IN LISTS release_files)
  if(EXISTS "${file}")
    get_filename_component(file "${file}" NAME)
    list(APPEND release_removed "${file}")
  endif()
endforeach()
file(REMOVE ${release_files})
if(release_removed)
  list(JOIN release_removed ", " release_removed)
  string(APPEND release_removed " from ${out}")
  message(STATUS "Removed the earlier release's ${release_removed}.")
endif()
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${folder}")
message(STATUS "Making the release of ${release_program_file} in ${out}")
kilobytes_of(needed "${release_program_file}")
math(EXPR needed "${needed} * 3")
refuse_unless_room("${scratch}" "${needed}")

# 2. Only a test.exe that the whole suite passed: every case of the exe has
# a passing verdict on these very bytes, from the one run.
if(compare_with)
  message(STATUS "A zip to compare with a release, not to publish: "
                 "no suite is asked whether it passed ${release_program}")
else()
  set(PROGRAM "${release_program_file}")
  set(VERDICTS "${release_verdicts}")
  set(CTEST "${release_ctest}")
  include("${CMAKE_CURRENT_LIST_DIR}/tested.cmake")
endif()

# 3. The files, staged as the zip holds them: those the format copies or
# takes from the build now, the texts the release writes below (7, 8).
set(program "${folder}/${release_program}")
foreach(entry IN LISTS release_entries)
  if(release_entry_role_${entry} STREQUAL "program")
    set(from "${release_program_file}")
  elseif(release_entry_role_${entry} STREQUAL "copy")
    set(from "${CMAKE_CURRENT_LIST_DIR}/${entry}")
  else()
    continue()
  endif()
  file(COPY_FILE "${from}" "${folder}/${entry}" RESULT failed)
  if(failed)
    refuse("${from} could not be copied into ${scratch}: ${failed}")
  endif()
endforeach()

# 4. What the release is made from, and the time of its entries. A zip
# stores its times as local time, so it is made in UTC.
release_source(GIT "${release_git}" SOURCE_DIR "${release_source_dir}")
set(ENV{SOURCE_DATE_EPOCH} "${release_epoch}")
set(ENV{TZ} UTC0)
# The test.exe released is the one built from the tree as it is now: one
# built before a change, or before a change was taken back, is not.
if(NOT compare_with)
  source_state(now GIT "${release_git}" SOURCE_DIR "${release_source_dir}")
  set(recorded "")
  if(EXISTS "${BUILD}/source-state.txt")
    file(READ "${BUILD}/source-state.txt" recorded)
    string(STRIP "${recorded}" recorded)
  endif()
  if(NOT recorded STREQUAL now)
    refuse(
      "${release_program_file} was not built from the source as "
      "${release_source_dir} holds it now: it has changed since the last "
      "build, or the build tree never recorded it. Build again "
      "(cmake --build ${BUILD}), run the tests, then make the release.")
  endif()
endif()
# A tree with changes, untracked files among them, is one that no receiver
# can build again: it is released only when the publisher says so, with
# RELEASE_ALLOW_CHANGES=1; any other value is a mistake, not a yes.
set(allow_changes "$ENV{RELEASE_ALLOW_CHANGES}")
if(NOT compare_with AND NOT allow_changes MATCHES "^1?$")
  refuse("RELEASE_ALLOW_CHANGES takes 1, which allows a release of a tree "
         "with changes not committed, or nothing, which does not: not "
         "\"${allow_changes}\".")
endif()
if(NOT compare_with AND release_tree STREQUAL "with changes not committed"
   AND allow_changes STREQUAL "")
  string(REGEX MATCHALL "[^\n]+" changed "${release_changes}")
  list(LENGTH changed count)
  list(SUBLIST changed 0 10 named)
  list(JOIN named ", " named)
  if(count GREATER 10)
    string(APPEND named ", and ${count} in all")
  endif()
  refuse(
    "the source in ${release_source_dir} has changes that are not "
    "committed, which no receiver can build again (git status: ${named}). "
    "Commit them, or have git ignore what is not the source's, then make the "
    "release again; or, to release it all the same, set "
    "RELEASE_ALLOW_CHANGES=1: BUILDINFO.txt's Tree then says so, and every "
    "receiver's check says \"not checked\" of the rebuild.")
endif()

# 5. The Authenticode signature, when the publisher gives a key, or the
# received one, to compare.
set(signer "")
set(signer_subject "")
set(signer_root "")
set(signer_stamp_root "")
set(signer_until "")
if(compare_with)
  attach_signature(
    signer
    PROGRAM "${program}"
    RECEIVED "${compare_with}/${release_program}"
    SCRATCH "${scratch}")
  buildinfo_field(signer_subject "${compare_with}/${release_buildinfo}"
                  Authenticode-Subject)
elseif(NOT "$ENV{SIGN_PKCS12}" STREQUAL "")
  sign_program(
    signer signer_subject signer_root
    signer_until signer_stamp_root
    PROGRAM "${program}"
    PKCS12 "$ENV{SIGN_PKCS12}"
    PASSWORD_FILE "$ENV{SIGN_PKCS12_PASSWORD_FILE}"
    TIMESTAMP_URL "$ENV{SIGN_TIMESTAMP_URL}"
    EPOCH "${release_epoch}"
    SCRATCH "${scratch}")
endif()

# Whether the signature is timestamped, as its own bytes say, the received
# one's too: a timestamp keeps it valid past its certificate's end.
set(signer_timestamp "")
if(signer)
  signature_timestamp(signer_timestamp "${program}" "${scratch}")
endif()

# 6. The OpenPGP key that signs the checksum, tried before anything is
# zipped.
set(openpgp_key "")
if(compare_with)
  buildinfo_field(openpgp_key "${compare_with}/${release_buildinfo}"
                  OpenPGP-Key)
elseif(NOT "$ENV{SIGN_GPG_KEY}" STREQUAL "")
  check_openpgp_key(openpgp_key KEY "$ENV{SIGN_GPG_KEY}" SCRATCH "${scratch}")
endif()

# 7. BUILDINFO.txt: what it takes to make the same bytes again.
set(signing_tool "")
if(signer)
  find_program(osslsigncode osslsigncode)
  set(signing_tool "${osslsigncode}")
endif()
find_program(strip_nondeterminism strip-nondeterminism)
release_tools(
  tools
  COMPILER "${release_compiler}"
  COMPILER_VERSION "${release_compiler_version}"
  LINKER "${release_linker}"
  MINGW "${release_mingw}"
        GENERATOR "${release_generator}" GENERATOR_PROGRAM
        "${release_generator_program}" ZIP_NORMALIZER "${strip_nondeterminism}"
        SIGNER "${signer}" SIGNING_TOOL "${signing_tool}"
  SCRATCH "${scratch}")
write_buildinfo(
  FILE "${folder}/${release_buildinfo}"
  RELEASE "${folder_name}"
  COMMIT "${release_commit}"
  TREE "${release_tree}"
  SOURCE_ADDRESS "${release_source_address}"
  BUILD_TYPE "${release_build_type}"
  TOOLS "${tools}"
  EPOCH "${release_epoch}"
  EPOCH_FROM "${release_epoch_from}"
  SUBJECT "${signer_subject}"
  OPENPGP_KEY "${openpgp_key}" TIMESTAMP "${signer_timestamp}")

# 8. README.txt, with what a release has beyond an install.
readme_values(PROJECT "${release_project}" VERSION "${release_version}"
              SOURCE_ADDRESS "${release_source_address}")
set(readme_zip "${zip_name}")
set(readme_checksum "${checksum_name}")
set(readme_folder "${folder_name}")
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
             TEMPLATE "${release_readme_template}" SECTIONS ${sections})

# Each file with the format's permissions, and within its bound, which a
# receiver's check holds it to.
foreach(entry IN LISTS release_entries)
  file(SIZE "${folder}/${entry}" size)
  if(size GREATER release_entry_largest_${entry})
    refuse(
      "${entry} is of ${size} bytes, and a release's is of "
      "${release_entry_largest_${entry}} at most (${release_format_file}).")
  endif()
  permissions_of(permissions "${release_entry_mode_${entry}}")
  file(CHMOD "${folder}/${entry}" PERMISSIONS ${permissions})
endforeach()

# 9. The zip, which is no larger than the files it holds, with room for its
# copy beside it; its entries in the order of their names, with one time and
# no owner, whoever packs it (strip-nondeterminism).
set(entries ${release_entries})
list(SORT entries)
list(TRANSFORM entries PREPEND "${folder_name}/")
file(GLOB staged "${folder}/*")
kilobytes_of(zip_kilobytes ${staged})
math(EXPR needed "${zip_kilobytes} * 2")
refuse_unless_room("${scratch}" "${needed}")
if(NOT strip_nondeterminism)
  refuse(
    "strip-nondeterminism is not installed (Debian's "
    "strip-nondeterminism): it takes the packer's user and group out of the "
    "zip, so that the same files give the same zip whoever packs them.")
endif()
set(zip "${scratch}/${zip_name}")
run_tool(failed output "${CMAKE_COMMAND}" -E chdir "${scratch}"
         "${CMAKE_COMMAND}" -E tar cf "${zip_name}" --format=zip ${entries})
if(failed OR NOT EXISTS "${zip}")
  disk_full_note(full "${scratch}" "${output}" "${zip_kilobytes}")
  refuse("${zip_name} could not be made.${full} cmake said: ${output}")
endif()
run_tool(failed output "${strip_nondeterminism}" --type zip --timestamp
         "${release_epoch}" "${zip}")
if(failed)
  disk_full_note(full "${scratch}" "${output}" "${zip_kilobytes}")
  refuse("strip-nondeterminism could not take the owners out of "
         "${zip_name} (${failed}): ${output}${full}")
endif()

# 10. Its checksum, and the checksum's signature.
file(SHA256 "${zip}" hash)
set(checksum "${scratch}/${checksum_name}")
file(WRITE "${checksum}" "${hash}  ${zip_name}\n")
set(made "${zip}" "${checksum}")
if(NOT compare_with AND NOT openpgp_key STREQUAL "")
  openpgp_sign(unsigned "${openpgp_key}" "${checksum}"
               "${scratch}/${signature_name}")
  if(NOT unsigned STREQUAL "")
    disk_full_note(full "${scratch}" "${unsigned}" 64)
    refuse("gpg could not sign the checksum with ${openpgp_key}: "
           "${unsigned}${full}")
  endif()
  list(APPEND made "${scratch}/${signature_name}")
endif()

# 11. In place, by renames in OUT's own disk, each file whole at any
# instant, and the zip last: killed at any point, OUT holds no zip, or the
# zip beside its checksum and signature.
set(zip_last ${made})
list(REVERSE zip_last)
foreach(file IN LISTS zip_last)
  get_filename_component(file_name "${file}" NAME)
  file(RENAME "${file}" "${out}/${file_name}" RESULT failed)
  if(failed)
    file(REMOVE ${release_files})
    refuse("${file_name} could not be put in place in ${out}: ${failed}")
  endif()
endforeach()
file(REMOVE_RECURSE "${scratch}")
file(REMOVE "${attempt}" "${lock}")
if(compare_with)
  return()
endif()

# 12. What was made, and what the publisher publishes beside it and
# elsewhere.
message(STATUS "The release, in ${out}: publish these files side by side, "
               "as they are:")
foreach(file IN LISTS made)
  get_filename_component(file_name "${file}" NAME)
  message(STATUS "  ${file_name}")
endforeach()
if(signer_subject STREQUAL "")
  message(STATUS "${release_program} is not signed: SIGN_PKCS12 and "
                 "SIGN_PKCS12_PASSWORD_FILE sign it (docs/releasing.md says "
                 "how).")
else()
  message(
    STATUS "${release_program} is signed by ${signer_subject}, under the "
           "root authority ${signer_root}: publish, on a page of your own, "
           "that subject, which receivers name with scripts/verify-release "
           "--signer, and the certificate of ${signer_root}, which they name "
           "with --ca.")
  if(signer_timestamp STREQUAL "none")
    message(
      STATUS "Its signature has no timestamp: it stops verifying, on "
             "Windows as in scripts/verify-release, when its certificate "
             "ends, on ${signer_until}. SIGN_TIMESTAMP_URL, a timestamp "
             "authority's address, keeps a signature valid past that.")
  else()
    if(signer_stamp_root STREQUAL "")
      message(STATUS "Its signature is timestamped at ${signer_timestamp}: "
                     "it stays valid past its certificate's end.")
    else()
      message(
        STATUS "Its signature is timestamped at ${signer_timestamp}: it "
               "stays valid past its certificate's end, for receivers who "
               "name its timestamp authority's root with scripts/verify-"
               "release --timestamp-ca: publish that certificate too, the "
               "one in ${signer_stamp_root}.")
    endif()
  endif()
endif()
# A version tag on the commit that names another version than the one
# released: receivers who fetch that tag find this release's commit.
if(NOT release_commit STREQUAL "none" AND NOT "${release_git}" STREQUAL "")
  execute_process(
    COMMAND "${release_git}" -C "${release_source_dir}" tag --points-at
            "${release_commit}" OUTPUT_VARIABLE tags ERROR_QUIET)
  string(REGEX MATCHALL "[^\n]+" tags "${tags}")
  foreach(tag IN LISTS tags)
    if(tag MATCHES "^v?([0-9]+(\\.[0-9]+)*)$" AND NOT CMAKE_MATCH_1 STREQUAL
                                                  release_version)
      message(
        STATUS "The commit is tagged ${tag}, which names another version "
               "than this release's, ${release_version}: tag it with its own, "
               "v${release_version}, and take that tag away, or release it as "
               "that version.")
    endif()
  endforeach()
endif()
# A tool that no Debian package holds (one built by hand, say) is one that
# no receiver's Debian root can give again.
string(REGEX MATCHALL "[^\n]+" tool_lines "${tools}")
set(not_debian "")
foreach(line IN LISTS tool_lines)
  string(REGEX MATCH "^[A-Za-z0-9-]+: ." field "${line}")
  string(REGEX REPLACE ":.*" "" field "${field}")
  if(field AND NOT field STREQUAL "Debian"
     AND NOT line MATCHES "\\(Debian package [^ ]+ [^ )]+\\)$")
    list(APPEND not_debian "${field}")
  endif()
endforeach()
if(not_debian)
  list(JOIN not_debian ", " not_debian)
  message(
    STATUS "Not all of its tools are Debian's packages (${not_debian} in "
           "BUILDINFO.txt names none): a receiver whose tools are not these "
           "cannot build it again in a Debian root of them, and their check "
           "of the rebuild will say so.")
endif()
if(release_source_address STREQUAL "")
  message(
    STATUS "No source address was given (RELEASE_SOURCE_ADDRESS): README.txt "
           "says so, and receivers are not told where to clone the source "
           "from, which their checks build the commit of. Give it at the "
           "configure (docs/releasing.md, step 1), then make the release "
           "again.")
endif()
if(NOT release_tree STREQUAL "as committed")
  message(
    STATUS "BUILDINFO.txt says of the source: Tree: ${release_tree}. No "
           "receiver can build that again, so their checks will say \"not "
           "checked\" of the rebuild.")
endif()
if(openpgp_key STREQUAL "")
  message(STATUS "The checksum is not signed: SIGN_GPG_KEY signs it.")
else()
  message(
    STATUS "The checksum is signed by the OpenPGP key ${openpgp_key}: "
           "publish that fingerprint and the public key (gpg --armor "
           "--export ${openpgp_key}), which receivers name with "
           "scripts/verify-release --openpgp-key.")
endif()
message(STATUS "Then check the copies as published, with "
               "scripts/verify-release, before you announce them.")
