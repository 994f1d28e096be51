#!/usr/bin/env bash
# The load test's own check, shown to work: a short clean run reports no divergence, and the
# same run with one notice changed behind its desktop reports it and fails.
#   tests/bench/load_divergence.sh PG_LOAD
set -uo pipefail
load=$1
if [ -z "${TESSIK_DATABASE_URL:-}" ]; then
  echo "no server at hand: the load test runs against PostgreSQL only"
  exit 77
fi
run() { "$load" --desktops 3 --seconds 2 --max-ops 150 "$@" 2>&1; }

out=$(run --first-user 71000)
rc=$?
echo "$out"
if [ $rc -ne 0 ] || ! grep -qx 'failures 0, divergences 0' <<<"$out"; then
  echo "FAILED: the clean run reported failures or divergences (exit $rc)"
  exit 1
fi

out=$(run --first-user 71100 --plant-divergence)
rc=$?
echo "$out"
if ! grep -q '^planted a divergence' <<<"$out"; then
  echo "FAILED: the divergence was not planted"
  exit 1
fi
if [ $rc -ne 1 ] || ! grep -qE '^failures 0, divergences [1-9][0-9]*$' <<<"$out"; then
  echo "FAILED: the planted divergence was not reported (exit $rc)"
  exit 1
fi
echo "the planted divergence was reported"
