#!/usr/bin/env bash
# The main job: builds the library and runs the example host on a fresh data folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$(nproc)" --target hello_host
data=${1:-$(mktemp -d /tmp/zandrel-demo-XXXXXX)}
echo "data folder: $data"
build/release/examples/hello_host/hello_host "$data"
