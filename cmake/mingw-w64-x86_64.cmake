# Cross-compiles the tool for 64-bit Windows with Debian's mingw-w64 (the
# posix thread flavour). The programs are linked statically, so the .exe
# needs no DLL beside it; CTest runs them through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian's /usr/bin/wine picks the 64-bit loader when no 32-bit one is
# installed; there is no wine64 command on the PATH.
find_program(STARMAP_WINE wine)
if(STARMAP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${STARMAP_WINE})
endif()

# GoogleTest is built from source for the target, as Debian ships it.
set(STARMAP_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources to build for the target")
