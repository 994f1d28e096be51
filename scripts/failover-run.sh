#!/usr/bin/env bash
# The long run of the failover test, for the figures in docs/deployment.md: the writers of
# reliability_failover_test through EVENTS (default 12: kills and hangs of the primary, in
# turn) on a throwaway pg_auto_failover cluster, bounded by FAILOVER_SECONDS (default 900):
#   scripts/failover-run.sh [BUILD_DIR]
# Prints, per writer, the writes acknowledged, lost, failed and unknown (and how each unknown
# was found), what each hang's commit was reported as, and the seconds from each event to each
# writer's first acknowledged write. The test command runs a short list of events instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
test=$build/tests/bin/reliability_failover_test/reliability_failover_test
[ -x "$test" ] || {
  echo "$0: $test is not built (cmake --build $build)" >&2
  exit 2
}
export TESSIK_FAILOVER_EVENTS=${EVENTS:-kill,hang,kill,hang,kill,hang,kill,hang,kill,hang,kill,hang}
export FAILOVER_SECONDS=${FAILOVER_SECONDS:-900}
exec bash "$root/scripts/with-failover-cluster.sh" "$test"
