# Makes the Wine prefix PREFIX, or checks the one there, with Wine's own
# messages kept in a log beside it (PREFIX.log):
#
#   cmake -DWINE=wine -DWINESERVER=wineserver -DPREFIX=DIR
#         [-DDESKTOP=WIDTHxHEIGHT] -P wine-prefix.cmake
#
# The build runs it through its Wine command: `wine --set-up DIR`.
#
# A prefix is trusted only once it works (prefix_works says what that takes),
# the first time and on every later check that finds Wine or the prefix
# changed since it last worked; one that does not is made again, with a line
# saying so. One set-up of a prefix runs at a time: a second one waits, and
# then takes the prefix that the first has made or checked at once. No link in
# the prefix leads out of it, but for Wine's drive mappings (dosdevices): the
# user folders that Wine links into the user's home become folders of the
# prefix's own. A set-up that fails removes the prefix it was making, which
# would otherwise fill the disk for nothing. DESKTOP gives the prefix a desktop
# of its own: one window of that size, in which Wine draws every window with a
# frame as Windows does.
# Wine's own settings (WINEDEBUG and the rest) come from the environment, and
# so does the temporary folder that Wine's server keeps its socket in: the
# build's Wine command (cmake/wine-command.cmake) runs this with a folder of
# its own, which it removes however this ends.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/free-space.cmake")
if(NOT IS_ABSOLUTE "${PREFIX}" OR NOT WINE OR NOT WINESERVER)
  message(FATAL_ERROR "Give WINE, WINESERVER, and an absolute PREFIX.")
endif()
set(prefix "${PREFIX}")
set(log "${prefix}.log")
set(made "${prefix}/.made")
file(RELATIVE_PATH shown "$ENV{PWD}" "${prefix}")
if(shown MATCHES "^\\.\\./\\.\\./")
  set(shown "${prefix}")
endif()

file(
  LOCK "${prefix}.lock"
  GUARD PROCESS
  TIMEOUT 0
  RESULT_VARIABLE busy)
if(busy)
  message(NOTICE "Waiting for another set-up of ${shown} to finish")
  file(LOCK "${prefix}.lock" GUARD PROCESS TIMEOUT 1800)
endif()

set(ENV{WINEPREFIX} "${prefix}")
# No window is needed for any of this: the user's display stays out of it.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})

function(stop_wine)
  execute_process(COMMAND "${WINESERVER}" -k OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND "${WINESERVER}" -w OUTPUT_QUIET ERROR_QUIET)
endfunction()

set(making NO)
function(fail_set_up why)
  stop_wine()
  if(making)
    file(REMOVE_RECURSE "${prefix}")
  endif()
  message(FATAL_ERROR "Wine could not set up ${shown}: ${why}")
endfunction()

# Runs Wine with ARGN, its output going to the log. A failure says what Wine
# said last, and whether the disk is full, which would also have kept the
# log from being written.
function(run_wine)
  execute_process(
    COMMAND ${ARGN}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    RESULT_VARIABLE failed)
  file(APPEND "${log}" "${output}")
  if(NOT failed)
    return()
  endif()
  get_filename_component(folder "${prefix}" DIRECTORY)
  free_kilobytes(free "${folder}")
  # Less than 10 MB free.
  if(output MATCHES "No space left on device|disk full"
     OR (NOT free STREQUAL "" AND free LESS 10000))
    set(why "the disk is full (a prefix takes about 700 MB)")
  else()
    set(why "${failed}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${output}")
  if(NOT lines AND why STREQUAL failed)
    get_filename_component(program "${ARGV0}" NAME)
    string(
      CONCAT
        why "${program} ${ARGV1} ended with ${failed} and said "
        "nothing, its messages being off: WINEDEBUG=err+all, for one, turns "
        "them on")
    fail_set_up("${why}")
  endif()
  list(LENGTH lines count)
  if(count GREATER 8)
    math(EXPR first "${count} - 8")
    list(SUBLIST lines ${first} 8 lines)
  endif()
  list(JOIN lines "\n  " last)
  fail_set_up("${why}; Wine said last:\n  ${last}")
endfunction()

# Programs are named by their files in the prefix, so that Wine starts them
# directly, not through its start command, which asks the shell to open the
# name (and fails while the prefix is still settling).
set(system32 "${prefix}/drive_c/windows/system32")

# Every link that leads out of the prefix, at any depth (Wine links
# Desktop, Documents, Templates and the like into the user's home), becomes
# an empty folder of the prefix's own; dosdevices maps Wine's drives, and
# stays.
function(cut_links_out_of_prefix)
  execute_process(
    COMMAND find "${prefix}" -path "${prefix}/dosdevices" -prune -o -type l
            -print OUTPUT_VARIABLE links RESULT_VARIABLE failed)
  if(failed)
    fail_set_up("cannot look for links in it (find ended with ${failed})")
  endif()
  string(REGEX MATCHALL "[^\n]+" links "${links}")
  file(REAL_PATH "${prefix}" real_prefix)
  foreach(link IN LISTS links)
    file(REAL_PATH "${link}" target)
    string(FIND "${target}/" "${real_prefix}/" inside)
    if(NOT inside EQUAL 0)
      file(REMOVE "${link}")
      file(MAKE_DIRECTORY "${link}")
    endif()
  endforeach()
endfunction()

# Whether the prefix works: its command interpreter answers, and its
# environment, which comes from the registry, names the interpreter
# (ComSpec) and the system folder (PATH), as the program's pause needs. A
# registry cut short, or deleted, has lost them.
function(prefix_works out folder)
  set(${out} NO PARENT_SCOPE)
  set(system_folder "[A-Za-z]:\\\\[^\r\n]*[sS][yY][sS][tT][eE][mM]32")
  set(cmd "${folder}/drive_c/windows/system32/cmd.exe")
  if(EXISTS "${cmd}")
    set(ENV{WINEPREFIX} "${folder}")
    execute_process(
      COMMAND "${WINE}" "${cmd}" /c echo answered %ComSpec% %PATH%
      OUTPUT_VARIABLE answer
      ERROR_QUIET
      TIMEOUT 120)
    if(answer MATCHES
       "^answered ${system_folder}\\\\cmd\\.exe ${system_folder}")
      set(${out} YES PARENT_SCOPE)
    endif()
  endif()
endfunction()

# A prefix once made is never written again, so that every copy of it holds
# the same files: it is checked in a copy of its own, as a case uses it (its
# large files hard links, its registry, which Wine rewrites whenever it ends
# in a prefix, copied for real).
function(copy_prefix copy)
  file(REMOVE_RECURSE "${copy}")
  execute_process(COMMAND cp -al "${prefix}" "${copy}" RESULT_VARIABLE failed
                  OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    file(REMOVE_RECURSE "${copy}")
    execute_process(COMMAND cp -a "${prefix}" "${copy}" RESULT_VARIABLE failed)
  endif()
  file(GLOB registry "${prefix}/*.reg")
  foreach(file IN LISTS registry)
    get_filename_component(name "${file}" NAME)
    file(REMOVE "${copy}/${name}")
    file(COPY_FILE "${file}" "${copy}/${name}")
  endforeach()
  if(failed)
    fail_set_up("cannot copy it to check it")
  endif()
endfunction()

# What a prefix that worked is trusted by until either changes: Wine's
# version, and each of the prefix's files, with its size and time.
function(fingerprint out)
  set(${out} "" PARENT_SCOPE)
  execute_process(
    COMMAND "${WINE}" --version
    OUTPUT_VARIABLE version
    ERROR_QUIET
    RESULT_VARIABLE failed)
  if(failed)
    return()
  endif()
  execute_process(
    COMMAND find "${prefix}" -mindepth 1 -path "${made}" -prune -o -printf
            "%P %y %s %T@ %l\n"
    OUTPUT_VARIABLE files
    ERROR_QUIET
    RESULT_VARIABLE failed)
  if(failed)
    return()
  endif()
  string(REGEX MATCHALL "[^\n]+" files "${files}")
  list(SORT files)
  string(SHA256 fingerprint "${version}${files}")
  set(${out} "${fingerprint}" PARENT_SCOPE)
endfunction()

# The prefix is made, and has worked as it is now.
function(record_that_it_works)
  fingerprint(now)
  file(WRITE "${made}" "${now}\n")
endfunction()

if(EXISTS "${made}")
  # Unchanged since it last worked, it works: Wine is run in it again only
  # once Wine or the prefix has changed.
  file(STRINGS "${made}" worked LIMIT_COUNT 1)
  fingerprint(now)
  if(NOT now STREQUAL "" AND now STREQUAL worked)
    return()
  endif()
  set(trial "${prefix}.trial")
  copy_prefix("${trial}")
  prefix_works(works "${trial}")
  stop_wine()
  set(ENV{WINEPREFIX} "${prefix}")
  file(REMOVE_RECURSE "${trial}")
  if(works)
    cut_links_out_of_prefix()
    record_that_it_works()
    return()
  endif()
  message(NOTICE "The Wine prefix ${shown} does not work (its command "
          "interpreter does not answer, or its environment is not whole): "
          "making it again")
endif()

message(NOTICE
        "Setting up Wine in ${shown}, once, which takes about 20 seconds "
        "(its messages go to ${shown}.log)")
set(making YES)
file(REMOVE_RECURSE "${prefix}")
file(WRITE "${log}" "")
run_wine("${WINE}" wineboot --init)
# wineboot returns before all it started has finished with the prefix.
run_wine("${WINESERVER}" -w)
if(DESKTOP)
  # Wine draws window frames with its own fonts (the buttons' symbols come
  # from Marlett), which Debian's Wine installs but does not look for.
  get_filename_component(wine_bin "${WINE}" DIRECTORY)
  file(GLOB wine_fonts "${wine_bin}/../share/wine/fonts/*.ttf")
  if(wine_fonts)
    file(COPY ${wine_fonts} DESTINATION "${prefix}/drive_c/windows/Fonts")
  endif()
  run_wine("${WINE}" "${system32}/reg.exe" add "HKCU\\Software\\Wine\\Explorer"
           /v Desktop /d Default /f)
  run_wine("${WINE}" "${system32}/reg.exe" add
           "HKCU\\Software\\Wine\\Explorer\\Desktops" /v Default /d
           "${DESKTOP}" /f)
endif()
prefix_works(works "${prefix}")
if(NOT works)
  fail_set_up("its command interpreter does not answer, or its environment is "
              "not whole; see ${shown}.log")
endif()
# Wine writes the prefix's registry out when its server ends.
run_wine("${WINESERVER}" -w)
cut_links_out_of_prefix()
record_that_it_works()
