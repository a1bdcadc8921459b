#!/usr/bin/env bash
# Builds the two examples against an installed Quorvex, once with find_package and once with
# pkg-config, zips a folder with each, and has Info-ZIP's unzip -t, Python's zipfile and the
# other example accept the archive.
#   examples/consumer/check.sh PREFIX SCRATCH
set -euo pipefail
prefix=$(cd "$1" && pwd)
scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch"
mkdir -p "$scratch/folder/inner" "$scratch/folder/empty"
printf 'consumer text\n%.0s' $(seq 1 200) >"$scratch/folder/a.txt"
head -c 100000 /dev/urandom >"$scratch/folder/inner/random.bin"

check_archive() {  # program dir, archive
  local bin=$1 archive=$2
  "$bin/zip_folder" "$archive" "$scratch/folder"
  unzip -tq "$archive"
  python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; print(len(z.namelist()), "entries")' "$archive"
  "$bin/list_extract" "$archive" "$archive.out" >/dev/null
  diff -r "$scratch/folder" "$archive.out/folder"
}

echo "== find_package"
cmake -S "$here" -B "$scratch/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
check_archive "$scratch/cmake-build" "$scratch/with-cmake.zip"

echo "== pkg-config"
pcdir=$(dirname "$(find "$prefix" -name quorvex.pc | head -n 1)")
mkdir -p "$scratch/pc-build"
for program in zip_folder list_extract; do
  # shellcheck disable=SC2046
  c++ -std=c++20 -o "$scratch/pc-build/$program" "$here/../$program.cpp" \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs quorvex) \
    -Wl,-rpath,"$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir quorvex)"
done
check_archive "$scratch/pc-build" "$scratch/with-pkg-config.zip"

echo "== versions"
# The installed header, the pkg-config file and the CMake package state one version.
header=$(sed -n 's/^#define QUORVEX_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/quorvex/version.h")
pc=$(PKG_CONFIG_PATH="$pcdir" pkg-config --modversion quorvex)
package=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$(find "$prefix" -name QuorvexConfigVersion.cmake | head -n 1)")
echo "header $header, pkg-config $pc, CMake package $package"
if [ -z "$header" ] || [ "$pc" != "$header" ] || [ "$package" != "$header" ]; then
  echo "the installed versions disagree" >&2
  exit 1
fi
echo "consumer builds and archives are good"
