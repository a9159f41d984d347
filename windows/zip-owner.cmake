# A step of the release (publish.cmake runs it): the zip's entries name no
# owner, so that the same files give the same zip whoever packs them.
#
# CPack's zips give each entry, in its Info-ZIP Unix extra field (0x7875),
# the user and group that own the file packed, by number. They become 0, in
# the central directory's copy of each entry's fields and in the entry's
# own; nothing else changes. The zip is read with the layout that its
# format fixes; a layout this does not know stops the release.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/steps.cmake")

# The little-endian number of SIZE bytes at OFFSET of ZIP; OFFSET may be a
# sum, such as "${header} + 28".
function(zip_number out zip offset size)
  math(EXPR offset "${offset}")
  file(READ "${zip}" bytes OFFSET ${offset} LIMIT ${size} HEX)
  string(LENGTH "${bytes}" length)
  math(EXPR wanted "${size} * 2")
  if(NOT length EQUAL wanted)
    refuse("${zip} ends at byte ${offset}, inside its own headers.")
  endif()
  set(number "")
  foreach(at RANGE 0 ${length} 2)
    if(at EQUAL length)
      break()
    endif()
    string(SUBSTRING "${bytes}" ${at} 2 byte)
    string(PREPEND number "${byte}")
  endforeach()
  math(EXPR number "0x${number}")
  set(${out} ${number} PARENT_SCOPE)
endfunction()

# Stops the release, saying WHY, unless the 4 bytes at OFFSET of ZIP are the
# signature SIGNATURE (in hexadecimal) that a header of the zip starts with.
function(zip_expect_signature zip offset signature why)
  file(READ "${zip}" seen OFFSET ${offset} LIMIT 4 HEX)
  if(NOT seen STREQUAL signature)
    refuse("${zip} ${why}.")
  endif()
endfunction()

# Writes SIZE zero bytes at OFFSET of ZIP, in place.
function(zip_zeros zip offset size)
  execute_process(COMMAND dd if=/dev/zero "of=${zip}" bs=1 "seek=${offset}"
    "count=${size}" conv=notrunc RESULT_VARIABLE failed OUTPUT_QUIET
    ERROR_VARIABLE output)
  if(failed)
    refuse("cannot write into ${zip}: ${output}")
  endif()
endfunction()

# The owner fields of the extra fields of SIZE bytes at OFFSET become 0.
function(zip_clear_owner zip offset size)
  math(EXPR end "${offset} + ${size}")
  set(at ${offset})
  while(at LESS end)
    zip_number(tag "${zip}" ${at} 2)
    zip_number(length "${zip}" "${at} + 2" 2)
    math(EXPR data "${at} + 4")
    if(tag EQUAL 0x7875)
      # Its version, then the user's size and number, then the group's.
      zip_number(version "${zip}" ${data} 1)
      zip_number(uid_size "${zip}" "${data} + 1" 1)
      math(EXPR uid_at "${data} + 2")
      zip_number(gid_size "${zip}" "${uid_at} + ${uid_size}" 1)
      math(EXPR gid_at "${uid_at} + ${uid_size} + 1")
      math(EXPR fields "2 + ${uid_size} + 1 + ${gid_size}")
      if(NOT version EQUAL 1 OR NOT fields EQUAL length)
        refuse("${zip} has a Unix owner field of a layout this does not know.")
      endif()
      foreach(field IN ITEMS uid gid)
        zip_number(owner "${zip}" ${${field}_at} ${${field}_size})
        if(NOT owner EQUAL 0)
          zip_zeros("${zip}" ${${field}_at} ${${field}_size})
        endif()
      endforeach()
    endif()
    math(EXPR at "${data} + ${length}")
  endwhile()
endfunction()

# zip_without_owner(ZIP): ZIP's entries name no owner.
function(zip_without_owner zip)
  file(SIZE "${zip}" size)
  # The end of the central directory: 22 bytes, for a zip with no comment.
  math(EXPR end "${size} - 22")
  zip_expect_signature("${zip}" ${end} 504b0506
    "does not end as a zip with no comment does")
  zip_number(count "${zip}" "${end} + 10" 2)
  zip_number(at "${zip}" "${end} + 16" 4)
  foreach(entry RANGE 1 ${count})
    if(count EQUAL 0)
      break()
    endif()
    zip_expect_signature("${zip}" ${at} 504b0102
      "has no central directory entry where it says")
    zip_number(name_length "${zip}" "${at} + 28" 2)
    zip_number(extra_length "${zip}" "${at} + 30" 2)
    zip_number(comment_length "${zip}" "${at} + 32" 2)
    zip_number(local_at "${zip}" "${at} + 42" 4)
    math(EXPR extra_at "${at} + 46 + ${name_length}")
    zip_clear_owner("${zip}" ${extra_at} ${extra_length})

    # The entry's own header, with its own copy of the extra fields.
    zip_expect_signature("${zip}" ${local_at} 504b0304
      "has no entry where its central directory says")
    zip_number(local_name_length "${zip}" "${local_at} + 26" 2)
    zip_number(local_extra_length "${zip}" "${local_at} + 28" 2)
    math(EXPR local_extra "${local_at} + 30 + ${local_name_length}")
    zip_clear_owner("${zip}" ${local_extra} ${local_extra_length})

    math(EXPR at "${extra_at} + ${extra_length} + ${comment_length}")
  endforeach()
endfunction()
