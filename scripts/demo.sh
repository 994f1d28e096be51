#!/usr/bin/env bash
# The main job: builds the library and the zandrel host, then runs `zandrel demo` on a fresh
# data folder (or the one given as the first argument).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$(nproc)" --target zandrel
data=${1:-$(mktemp -d /tmp/zandrel-demo-XXXXXX)}
echo "data folder: $data"
build/release/tools/zandrel/zandrel demo --data "$data"
