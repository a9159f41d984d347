# The free space of a disk, for the words of a failure to write there: the
# release's and the Wine prefix's set-up share it.
include_guard(GLOBAL)

# The kilobytes free on the disk that holds FOLDER, in OUT, or "" when df
# cannot tell.
function(free_kilobytes out folder)
  set(${out} "" PARENT_SCOPE)
  execute_process(
    COMMAND df -Pk "${folder}"
    OUTPUT_VARIABLE df
    ERROR_QUIET
    RESULT_VARIABLE failed)
  if(NOT failed AND df MATCHES
                    "\n[^\n]* ([0-9]+) +([0-9]+) +([0-9]+) +[0-9]+% ")
    set(${out} "${CMAKE_MATCH_3}" PARENT_SCOPE)
  endif()
endfunction()
