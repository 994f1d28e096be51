#!/usr/bin/env bash
# Times the exports against a throwaway PostgreSQL server, over its Unix socket and then through
# bench/load/delay_proxy with DELAY_US (default 1000) microseconds added to each direction:
#   scripts/pg-measure.sh [BUILD_DIR]
# Run it through scripts/with-postgres.sh, or it runs itself so.
set -euo pipefail
build=${1:-build/release}
if [ -z "${PGHOST:-}" ]; then exec "$(dirname "$0")/with-postgres.sh" "$0" "$@"; fi
bench=$build/bench/zandrel_bench
filter='Postgres_(GetNotice_Whole|GetDisplayNotice|AddNewNotice_Whole|UpdateNotice|DeleteNotice_Whole|GetAllID)'
echo "== Unix socket"
"$bench" --benchmark_filter="$filter"

proxied=$(mktemp -d "${TMPDIR:-/tmp}/tessik-proxy-XXXXXX")
"$build/bench/delay_proxy" --listen "$proxied" --to "$PGHOST" --delay-us "${DELAY_US:-1000}" &
proxy=$!
trap 'kill $proxy 2>/dev/null || true; rm -rf "$proxied"' EXIT
for _ in $(seq 50); do [ -S "$proxied/.s.PGSQL.5432" ] && break; sleep 0.1; done
echo "== through delay_proxy, ${DELAY_US:-1000} us each way"
# A fresh database, so that both runs start from the same notices.
psql -qAtc "CREATE DATABASE tessik_proxied" >/dev/null
TESSIK_DATABASE_URL="postgresql:///tessik_proxied?host=$proxied&user=$PGUSER" "$bench" --benchmark_filter="$filter"
