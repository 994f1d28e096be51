#!/bin/sh
# zandrel export and import of the benchmarks' realistic notices (about 110 KB of JSON each):
# wall time, notices per second and peak memory (maximum resident set, from /usr/bin/time -v).
# Goals: peak RSS <= 150 MB for importing 2,000 and 20,000 and exporting 10,000; >= 1,000
# notices/s imported; import of 20,000 / 2,000 in time <= 11.
# Usage: bench/exchange.sh [build folder]   (default: build-bench beside this folder)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZANDREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target zandrel realistic_db >/dev/null
zandrel=$build/tools/zandrel/zandrel
work=$(mktemp -d /tmp/zandrel-exchange-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Runs a command under /usr/bin/time; prints "seconds peak-MB".
measure() {
    /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
                /Maximum resident set size/ { kb = $2 }
                END { printf "%.2f %.0f\n", s, kb / 1024 }' "$work/time"
}

for n in 2000 10000 20000; do
    set -- $("$build/bench/realistic_db" "$n")
    folder=$1 user=$2
    file=$work/notices-$n.jsonl
    set -- $(measure "$zandrel" --data "$folder" --user "$user" export "$file")
    printf 'export of %6d: %7.2f s  %6.0f notices/s  peak %5s MB  (%s MB of JSON)\n' "$n" "$1" \
        "$(awk "BEGIN { print $n / $1 }")" "$2" "$(( $(stat -c %s "$file") / 1048576 ))"
    set -- $(measure "$zandrel" --data "$work/into-$n" --user 1 import "$file")
    printf 'import of %6d: %7.2f s  %6.0f notices/s  peak %5s MB\n' "$n" "$1" "$(awk "BEGIN { print $n / $1 }")" "$2"
    echo "$n $1" >>"$work/imports"
    rm -rf "$work/into-$n" "$file"
done
awk '$1 == 2000 { a = $2 } $1 == 20000 { b = $2 } END { printf "import 20,000 / 2,000, time: %.1f (goal <= 11)\n", b / a }' \
    "$work/imports"
