#!/usr/bin/env bash
# The round trips and the time of the main calls and commands on a throwaway PostgreSQL server,
# counted at the server's socket by bench/load/delay_proxy (not by the engine), with 0, 1 and 5 ms
# of round-trip time added (half of it each way):
#   scripts/pg-measure.sh [BUILD_DIR]
# NOTICES (default 500) notices are listed, exported and imported, and the imported user's data
# bank moved from the server into files and back (with each move's peak memory). Run it through
# scripts/with-postgres.sh, or it runs itself so.
set -euo pipefail
build=${1:-build/release}
if [ -z "${PGHOST:-}" ]; then exec "$(dirname "$0")/with-postgres.sh" "$0" "$@"; fi
notices=${NOTICES:-500}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessik-measure-XXXXXX")
proxy=
trap '[ -n "$proxy" ] && kill $proxy 2>/dev/null; rm -rf "$work"' EXIT

# Runs a command of the zandrel program through the proxy with the options given: its round trips,
# milliseconds and peak memory.
figures() {
    local name=$1
    shift
    local before after start end
    before=$(cat "$work/flights")
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/memory" "$build/tools/zandrel/zandrel" "$@" >"$work/out" 2>"$work/err" || {
        cat "$work/err" >&2
        return 1
    }
    end=$(date +%s%N)
    after=$(cat "$work/flights")
    printf '%-40s %6d %10.1f  (%d MB at most)\n' "$name" $((after - before)) "$(((end - start) / 100000))e-1" \
        $(($(tail -1 "$work/memory") / 1024))
}

for rtt_ms in 0 1 5; do
    rm -rf "$work/proxy" && mkdir "$work/proxy"
    "$build/bench/delay_proxy" --listen "$work/proxy" --to "$PGHOST" --delay-us $((rtt_ms * 500)) \
        --flights "$work/flights" &
    proxy=$!
    for _ in $(seq 50); do [ -S "$work/proxy/.s.PGSQL.5432" ] && break; sleep 0.1; done
    # A fresh database for each run, so that each starts from the same notices.
    database=tessik_measure_$rtt_ms
    PGOPTIONS="-c client_min_messages=warning" psql -qAtc "DROP DATABASE IF EXISTS $database" >/dev/null
    psql -qAtc "CREATE DATABASE $database" >/dev/null
    export TESSIK_DATABASE_URL="postgresql:///$database?host=$work/proxy&user=$PGUSER"
    echo "== ${rtt_ms} ms round-trip time                    round trips         ms"
    "$build/bench/pg_round_trips" --flights "$work/flights" --user 7100 --notices "$notices"
    figures "zandrel list --limit 20" --user 7100 --name measured list --limit 20
    figures "zandrel list ($notices notices)" --user 7100 --name measured list
    figures "zandrel export ($notices notices)" --user 7100 --name measured export "$work/export.jsonl"
    # Into another user's empty data bank: every notice new.
    start=$(date +%s%N)
    before=$(cat "$work/flights")
    "$build/tools/zandrel/zandrel" --user 7101 --name measured import "$work/export.jsonl" >/dev/null 2>"$work/err" ||
        cat "$work/err" >&2
    end=$(date +%s%N)
    after=$(cat "$work/flights")
    printf '%-40s %6d %10.1f  (%s notices a second)\n' "zandrel import ($notices notices)" $((after - before)) \
        "$(((end - start) / 100000))e-1" $((notices * 1000000000 / (end - start + 1)))
    figures "zandrel migrate server -> file" --user 7101 migrate --to-data "$work/files-$rtt_ms" --keep-source
    # Back onto the server once the imported user is gone from it: the whole bank copied anew.
    PGOPTIONS="-c client_min_messages=warning" psql -d "$database" -qAtc "DROP SCHEMA tessik_user_7101 CASCADE" >/dev/null
    figures "zandrel migrate file -> server" --data "$work/files-$rtt_ms" --user 7101 migrate \
        --to "$TESSIK_DATABASE_URL" --keep-source
    kill $proxy
    wait $proxy 2>/dev/null || true
    proxy=
done
