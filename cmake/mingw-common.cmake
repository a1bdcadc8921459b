# Shared part of the MinGW-w64 toolchain files; QUORVEX_MINGW_TRIPLET names the target.
#
# - The -posix compiler variants: the win32-thread ones lack std::mutex, which GoogleTest needs.
# - Everything links statically: a program that needs the toolchain's DLLs fails silently under
#   Wine when they are not beside it.
# - zlib is Debian's MinGW build, taken as a static library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QUORVEX_MINGW_TRIPLET})

set(CMAKE_C_COMPILER ${QUORVEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# Test programs run under Wine (ctest prefixes every command with this).
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEX_WINE})
