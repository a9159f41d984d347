# Whether the whole suite of a build tree passed this very test.exe:
#
#   cmake -DPROGRAM=FILE -DTESTED_BUILD=DIR -DVERDICTS=FOLDER -DCTEST=ctest
#         -P tested.cmake
#
# The cases are those of TESTED_BUILD's CTest labelled exe, as CTest itself
# lists them; each must have a record in DIR/FOLDER, left by its passing
# run, that holds the SHA-256 of PROGRAM. Otherwise this fails, naming the
# cases that gave PROGRAM no passing verdict.
#
# make-release.cmake includes it, with those four set, as its gate; it
# refuses as the release's other steps do (refuse, in shared.cmake).
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/shared.cmake")
foreach(name IN ITEMS PROGRAM TESTED_BUILD VERDICTS CTEST)
  if(NOT ${name})
    message(FATAL_ERROR "Give PROGRAM, TESTED_BUILD, VERDICTS and CTEST.")
  endif()
endforeach()
get_filename_component(program_name "${PROGRAM}" NAME)

execute_process(
  COMMAND "${CTEST}" --test-dir "${TESTED_BUILD}" -N -L "^exe$" -FA ".*"
  OUTPUT_VARIABLE listed
  ERROR_VARIABLE listed
  RESULT_VARIABLE failed)
string(REGEX MATCHALL "\n *Test +#[0-9]+: [^\n]+" lines "\n${listed}")
set(cases "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n *Test +#[0-9]+: " "" case "${line}")
  list(APPEND cases "${case}")
endforeach()
if(failed OR NOT cases)
  refuse(
    "${TESTED_BUILD} has no suite of ${program_name}, so "
    "nothing says that this ${program_name} passed it (RELEASE_TESTED_BUILD "
    "names the build tree whose suite did). ctest said: ${listed}")
endif()

file(SHA256 "${PROGRAM}" program_hash)
set(unpassed "")
foreach(case IN LISTS cases)
  set(verdict "")
  set(record "${TESTED_BUILD}/${VERDICTS}/${case}")
  if(EXISTS "${record}")
    file(STRINGS "${record}" verdict LIMIT_COUNT 1)
  endif()
  if(NOT verdict STREQUAL program_hash)
    list(APPEND unpassed "${case}")
  endif()
endforeach()
if(unpassed)
  list(LENGTH unpassed count)
  list(LENGTH cases all)
  list(JOIN unpassed ", " unpassed)
  refuse("this ${program_name} has not passed the whole suite "
         "of ${TESTED_BUILD}: ${count} of its ${all} cases gave it no passing "
         "verdict (${unpassed}). Run the suite, then make the release.")
endif()
