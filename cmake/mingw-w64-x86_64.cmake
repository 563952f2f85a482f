# Cross build for 64-bit Windows with mingw-w64, run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# Debian names the compilers with the thread model they were built for; other distributions
# name them differently (for instance without "-posix"), so both parts can be set at configure
# time: -DMINGW_TRIPLET=... -DMINGW_COMPILER_SUFFIX=...
set(MINGW_TRIPLET "x86_64-w64-mingw32" CACHE STRING "Prefix of the mingw-w64 tools")
set(MINGW_COMPILER_SUFFIX "-posix" CACHE STRING "What follows gcc and g++ in the mingw-w64 compilers' names")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_TRIPLET MINGW_COMPILER_SUFFIX)

set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc${MINGW_COMPILER_SUFFIX})
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++${MINGW_COMPILER_SUFFIX})
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime goes into the executable, so that it runs on a clean
# machine with no libstdc++, libgcc or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine in a prefix of the build's own, quiet, without the downloads of its optional
# components that a new prefix would otherwise offer, and without its debugger: started on a
# crash, the debugger sometimes lets the process end with status 0, so that a crashing test
# would pass. (All three are disabled with one "=d"; a ';' would split CMake's list.)
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winedbg.exe=d WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
    wine)
