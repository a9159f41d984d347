# test.exe's resources: its version details, which Explorer shows under
# Properties > Details, and its application manifest, the same from every
# toolchain. Both come from the project: its name, description and version.
enable_language(RC)

get_target_property(program_name program OUTPUT_NAME)
set(program_file "${program_name}${CMAKE_EXECUTABLE_SUFFIX}")

# A version resource holds each of the four numbers in 16 bits; a larger one
# would be cut without a word, so it stops the configure instead.
set(version_numbers "")
foreach(part IN ITEMS MAJOR MINOR PATCH TWEAK)
  set(number "${PROJECT_VERSION_${part}}")
  if(number STREQUAL "")
    set(number 0)
  elseif(number GREATER 65535)
    message(
      FATAL_ERROR
        "VERSION ${PROJECT_VERSION} in project(): each of its numbers must be "
        "at most 65535 to fit Windows' version details, and ${number} is not.")
  endif()
  list(APPEND version_numbers ${number})
endforeach()
list(JOIN version_numbers "," version_numbers)

# The rest of what the Details tab shows, each in this one place; the tests
# compare the file with these same values. The language and code page are
# four hexadecimal digits each: U.S. English, and Unicode.
set(program_copyright "Copyright (C) The ${PROJECT_NAME} project authors")
set(program_language 0409)
set(program_code_page 04B0)

set(manifest "${CMAKE_CURRENT_LIST_DIR}/test.manifest")
configure_file("${CMAKE_CURRENT_LIST_DIR}/test.rc.in" test.rc @ONLY)
target_sources(program PRIVATE "${PROJECT_BINARY_DIR}/test.rc")
set_property(SOURCE "${PROJECT_BINARY_DIR}/test.rc" APPEND
             PROPERTY OBJECT_DEPENDS "${manifest}")
if(CMAKE_RC_COMPILER MATCHES "windres")
  # windres builds its preprocessor's command line from the script's path,
  # which any path may break; windres.cmake says how it is kept out. The
  # rule runs in the build tree's top folder and names the script from
  # there, so that no path of the build's own is in it either.
  configure_file("${CMAKE_CURRENT_LIST_DIR}/windres.cmake" windres.cmake
                 COPYONLY)
  set(CMAKE_RC_COMPILE_OBJECT
      "<CMAKE_COMMAND> -DWINDRES=<CMAKE_RC_COMPILER> \
-DSOURCE=<SOURCE> -DOBJECT=<OBJECT> -P windres.cmake -- <DEFINES> <INCLUDES> \
<FLAGS>")
endif()
if(MSVC)
  # The manifest is in the resources; the linker would add a second one.
  target_link_options(program PRIVATE /MANIFEST:NO)
endif()
