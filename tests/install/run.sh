#!/usr/bin/env bash
# Installs the built project into a temporary prefix and checks that it runs with no
# environment set: a host built against it through find_package(Zandrel) and through
# pkg-config, the installed zandrel (also once the prefix has moved), its manual page, and
# that versions, SONAMEs and <zandrel/version.h> agree.
set -euo pipefail
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
unset LD_LIBRARY_PATH
fail() { echo "install check: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libZandrel.so' | head -n 1)")
version=$(sed -n 's/^#define ZANDREL_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/zandrel/version.h")
major=$(sed -n 's/^#define ZANDREL_VERSION_MAJOR \(.*\)$/\1/p' "$prefix/include/zandrel/version.h")
[ -n "$version" ] && [ -n "$major" ] || fail "<zandrel/version.h> has no version"
for lib in Zandrel TessikDB Brivolt; do
  soname=$(readelf -d "$libdir/lib$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.$major" ] || fail "lib$lib.so has SONAME '$soname', not lib$lib.so.$major"
  [ -e "$libdir/lib$lib.so.$version" ] || fail "no lib$lib.so.$version"
done
[ -f "$prefix/share/man/man1/zandrel.1" ] || fail "no manual page in share/man/man1"
for completion in bash-completion/completions/zandrel zsh/vendor-completions/_zandrel \
  fish/vendor_completions.d/zandrel.fish; do
  [ -s "$prefix/share/$completion" ] || fail "no completion in share/$completion"
done

data="$work/data"
cmake -S "$here/host" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
TESSIK_DATA_DIR="$data" "$work/cmake-host/host" "$version"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion zandrel)" = "$version" ] || fail "pkg-config gives another version"
# shellcheck disable=SC2046
g++ -std=c++20 -o "$work/pc-host" "$here/host/host.cpp" $(pkg-config --cflags --libs zandrel)
TESSIK_DATA_DIR="$data" "$work/pc-host" "$version"

# The installed tool, in its prefix and after the prefix moved: it finds its libraries by
# where it lies.
run_tool() {
  local zandrel=$1
  "$zandrel" --version | grep -qx "zandrel $version" || fail "$zandrel --version: $("$zandrel" --version 2>&1)"
  "$zandrel" --version | grep -qx "libZandrel $version" || fail "$zandrel does not name the library's version"
  echo '{"text8": "installed"}' | "$zandrel" --data "$data" --user 5 add - >/dev/null
  "$zandrel" --data "$data" --user 5 --json list | grep -q '"text8":"installed"' || fail "$zandrel list"
  rm -rf "$data"
}
run_tool "$prefix/bin/zandrel"
mv "$prefix" "$work/moved"
run_tool "$work/moved/bin/zandrel"
[ -x "$build/tools/zandrel/zandrel" ] && run_tool "$build/tools/zandrel/zandrel"
echo "install check: passed (find_package host, pkg-config host, installed and moved zandrel, build tree)"
