# Cross-compiles the 32-bit Windows programs with Debian's MinGW-w64 toolchain
# (g++-mingw-w64-i686, libz-mingw-w64-dev):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(QUORVEX_MINGW_TRIPLET i686-w64-mingw32)
set(QUORVEX_WINE wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# GCC 12 for 32-bit targets reports writes past the end of the header buffers in the inlined
# little-endian store at -O3, for widths the callers never pass: a false positive (the 64-bit and
# Linux builds of the same code are clean).
set(CMAKE_CXX_FLAGS_INIT "-Wno-stringop-overflow")
