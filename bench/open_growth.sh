#!/usr/bin/env bash
# The long run of the open's growth with the organisation: 100, 1,000, 5,000 and 20,000 users'
# banks in one database of a throwaway cluster, the open timed at each (about five minutes and
# 4 GB of the cluster's disk). Not part of the test command.
#   bash bench/open_growth.sh [BUILD_DIR] [COUNT...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
[ $# -gt 0 ] && shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100 1000 5000 20000)
[ -x "$build/bench/open_growth" ] || {
  echo "$0: $build/bench/open_growth is not built" >&2
  exit 2
}
exec bash "$here/scripts/with-postgres.sh" "$build/bench/open_growth" "${counts[@]}"
