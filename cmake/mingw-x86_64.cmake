# Cross-compiles the 64-bit Windows programs with Debian's MinGW-w64 toolchain
# (g++-mingw-w64-x86-64, libz-mingw-w64-dev). The 32-bit build is the one CI runs.
set(QUORVEX_MINGW_TRIPLET x86_64-w64-mingw32)
# Debian keeps the 64-bit loader out of PATH.
set(QUORVEX_WINE /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
