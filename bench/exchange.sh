#!/bin/sh
# zandrel export and import of the benchmarks' realistic notices (about 110 KB of JSON each),
# each beside its anchor on SQLite's C API alone (bench/tool/raw_exchange.cpp: the same rows,
# schema and pragmas, one transaction; export: the same bytes, compared), from one run: wall
# time, notices per second, peak memory (maximum resident set, /usr/bin/time -v) and project / raw.
# Goals: import >= 1,000 notices/s into an empty bank; into a bank of 10,000 notices / raw <= 1.1;
# export / raw <= 1.3; peak RSS <= 150 MB throughout.
# Usage: bench/exchange.sh [build folder]   (default: build-bench beside this folder)
#   ZANDREL_BENCH_CACHE: where the sample banks are kept (default /tmp/zandrel-bench-cache)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZANDREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target zandrel realistic_db raw_exchange >/dev/null
zandrel=$build/tools/zandrel/zandrel raw=$build/bench/raw_exchange
work=$(mktemp -d /tmp/zandrel-exchange-XXXXXX)
trap 'rm -rf "$work"' EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }

# The sample banks, made natively and at once (each is independent), or found in the cache.
for n in 2000 10000 20000; do "$build/bench/realistic_db" "$n" >"$work/bank-$n" & done
wait
bank() { cut -d' ' -f1 "$work/bank-$1"; }
user=$(cut -d' ' -f2 "$work/bank-2000")

# Runs a command under /usr/bin/time; prints "seconds peak-MB" and keeps its output in $work/out.
measure() {
    /usr/bin/time -v -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
                /Maximum resident set size/ { kb = $2 }
                END { printf "%.2f %.0f\n", s, kb / 1024 }' "$work/time"
}
# The seconds the anchor spent in its own statements (its reads of the source not counted).
rawSeconds() { sed -n 's/^seconds //p' "$work/out"; }
row() {  # figure n project-seconds project-MB raw-seconds raw-MB
    printf '%-34s %6d %8.2f %7.0f/s %5s MB %8.2f %7.0f/s %5s MB %6.2f  (load %s)\n' "$1" "$2" "$3" \
        "$(awk "BEGIN { print $2 / $3 }")" "$4" "$5" "$(awk "BEGIN { print $2 / $5 }")" "$6" \
        "$(awk "BEGIN { print $3 / $5 }")" "$(load)"
}
printf '%-34s %6s %8s %9s %8s %8s %9s %8s %6s\n' figure notices project rate peak raw rate peak ratio

for n in 2000 20000; do
    file=$work/notices-$n.jsonl
    set -- $(measure "$zandrel" --data "$(bank $n)" --user "$user" export "$file")
    p_s=$1 p_mb=$2
    set -- $(measure "$raw" export "$(bank $n)/user-$user.db" "$work/raw-$n.jsonl" "$user")
    row "export" "$n" "$p_s" "$p_mb" "$1" "$2"
    if cmp -s "$file" "$work/raw-$n.jsonl"; then same="the same bytes"; else same="DIFFERENT bytes"; fi
    echo "  ($(stat -c %s "$file") bytes of JSON; the raw exporter wrote $same)"
    rm -f "$work/raw-$n.jsonl"

    set -- $(measure "$zandrel" --data "$work/into-$n" --user 1 import "$file")
    p_s=$1 p_mb=$2
    rm -rf "$work/into-$n"
    for form in plain bulk; do
        set -- $(measure "$raw" import "$(bank $n)/user-$user.db" "$work/raw-$n.db" "$form")
        row "import into an empty bank, raw $form" "$n" "$p_s" "$p_mb" "$(rawSeconds)" "$2"
        rm -f "$work/raw-$n.db"*
    done
    echo "$n $p_s" >>"$work/imports"
    [ "$n" = 2000 ] || rm -f "$file"
done
awk '$1 == 2000 { a = $2 } $1 == 20000 { b = $2 } END { printf "import 20,000 / 2,000, time: %.1f (goal <= 11)\n", b / a }' \
    "$work/imports"

# 2,000 notices into a bank that holds 10,000 (another user's copy, so that no identity matches).
# The bank on the tool's own layout first (the store moves a bank of an earlier layout on at its
# first write, once), so that neither figure holds that step; the anchor appends to the same file.
mkdir -m 700 "$work/big"
cp "$(bank 10000)/user-$user.db" "$work/big/user-1.db"
"$zandrel" --data "$work/big" --user 1 import /dev/null 2>/dev/null
cp "$work/big/user-1.db" "$work/big/laid-out.db"
set -- $(measure "$zandrel" --data "$work/big" --user 1 import "$work/notices-2000.jsonl")
p_s=$1 p_mb=$2
mv "$work/big/laid-out.db" "$work/big/raw.db"
set -- $(measure "$raw" import "$(bank 2000)/user-$user.db" "$work/big/raw.db" append)
row "import into a bank of 10,000" 2000 "$p_s" "$p_mb" "$(rawSeconds)" "$2"
echo "ratio: project seconds / the anchor's seconds in its own statements; goals: import >= 1,000/s" \
    "into an empty bank, / raw <= 1.1 into a bank of 10,000, export / raw <= 1.3, peak <= 150 MB"
