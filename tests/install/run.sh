#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds a small host against it, once
# through find_package(Zandrel) and once through pkg-config.
set -euo pipefail
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$here/host" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
data="$work/data"
LD_LIBRARY_PATH="$prefix/lib:$prefix/lib64:${LD_LIBRARY_PATH:-}" TESSIK_DATA_DIR="$data" "$work/cmake-host/host"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig:$prefix/share/pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++20 -o "$work/pc-host" "$here/host/host.cpp" $(pkg-config --cflags --libs zandrel)
LD_LIBRARY_PATH="$prefix/lib:$prefix/lib64:${LD_LIBRARY_PATH:-}" TESSIK_DATA_DIR="$data" "$work/pc-host"
echo "install check: 2 passed, 0 failed"
