# Cross build for 64-bit Windows with Debian's MinGW-w64 GCC; Wine runs what
# it makes, for the tests and for trying the program out.
#
# The win32 thread model rather than posix: the program starts no threads, and
# with this model libstdc++ sits on the Win32 API alone, so no winpthread
# runtime comes into the exe at all.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# This build makes the release, whose bytes anyone must be able to make again
# from the commit alone: it takes no flags from the environment of whoever
# builds it, publisher or receiver.
foreach(variable IN ITEMS CFLAGS CXXFLAGS CPPFLAGS LDFLAGS RCFLAGS)
  unset(ENV{${variable}})
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine, where it is installed, unless an emulator is given on the command
# line: an empty one configures the build as Windows itself sees it.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(WINE_EXECUTABLE wine)
  if(WINE_EXECUTABLE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${WINE_EXECUTABLE}")
  endif()
endif()
