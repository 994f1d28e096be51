#!/bin/sh
# Builds the release benchmarks, runs them once and prints each figure with its goal.
# Usage: bench/run.sh [build folder]   (default: build-bench beside this folder)
#   JOBS: parallel build jobs (default: the CPUs)
#   ZANDREL_BENCH_CACHE: where the sample banks are kept (default /tmp/zandrel-bench-cache)
#   MIN_TIME: the least seconds each repetition of a benchmark runs (default 0.2)
# A first run on a fresh machine makes the sample banks (about 4.3 GB) before it measures.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
jobs=${JOBS:-$(nproc)}
started=$(date +%s)
command -v valgrind >/dev/null || bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZANDREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target zandrel_bench realistic_db >/dev/null
counting=false
command -v valgrind >/dev/null &&
    cmake --build "$build" -j"$jobs" --target zandrel_instructions >/dev/null 2>&1 && counting=true
out=$build/bench-results.json

# The sample banks the figures read, made natively (never under valgrind) and side by side, each
# once: a later run, and every benchmark program, finds them in the cache.
"$build/bench/realistic_db" 10000 whole >/dev/null &
whole=$!
for bank in "10000 rows" "100000 rows" "100000 tenth-whole"; do
    # shellcheck disable=SC2086
    "$build/bench/realistic_db" $bank >/dev/null &
done

# Instructions per call under callgrind (repeatable where the times are not, on a loaded machine):
# each ratio below is printed with its instruction ratio beside the time ratio. Only the
# measured calls are collected; the figures run side by side over the bank of 10,000 whole
# notices, as soon as it is there, while the other banks are still being made.
instructions=$build/instructions.txt
: >"$instructions"
wait "$whole"
if $counting; then
    for figure in getnotice:50 getnotice-again:50 raw-same:50 raw-fewest:50 update-date:20 display:2 raw-display:2; do
        name=${figure%%:*} calls=${figure#*:}
        (total=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=/dev/null \
            "$build/bench/zandrel_instructions" "$name" "$calls" 2>&1 | sed -n 's/.*Collected : //p')
         echo "$name $((total / calls))" >"$build/instructions-$name.txt") &
    done
fi
wait
echo "sample banks and instruction counts ready after $(($(date +%s) - started)) s"
if $counting; then
    for figure in getnotice getnotice-again raw-same raw-fewest update-date display raw-display; do
        cat "$build/instructions-$figure.txt" >>"$instructions" 2>/dev/null || echo "no instruction count for $figure" >&2
    done
fi
"$build/bench/zandrel_bench" --benchmark_out="$out" --benchmark_out_format=json \
    --benchmark_filter='BM_GetNotice_|BM_GetNoticeUpDate|BM_GetNoticeGrowth|BM_Display|BM_Search|PeakMemory|BM_(AddNewNotice|UpdateNotice|DeleteNotice)_' \
    --benchmark_report_aggregates_only=true --benchmark_min_time="${MIN_TIME:-0.2}" >/dev/null
python3 - "$out" "$instructions" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
# Instructions per call (display: per 1,000 ids), by figure.
ins = {}
for line in open(sys.argv[2]):
    name, count = line.split()
    ins[name] = float(count)
def iratio(a, b, times=1): return ins[a] / (times * ins[b]) if a in ins and b in ins else None
median = {}
for r in runs:
    name = r.get("run_name", r["name"])
    if r.get("aggregate_name", "median") == "median":
        median[name] = r
def t(name): return median[name]["real_time"] if name in median else float("nan")
def c(name, counter): return median[name].get(counter, float("nan")) if name in median else float("nan")
lib = "BM_GetNotice_Library/repeats:5"
# Raw baselines open the file as the library does (no memory map); /1: the same memory-mapped.
def raw(name, mapped=0): return f"{name}/{mapped}/repeats:5"
same, fewest, display = "BM_GetNotice_RawSameQueries", "BM_GetNotice_RawFewestQueries", "BM_DisplayList_RawSameQueries"
# (figure, time ratio, instruction ratio or None, goal, test, memory-mapped raw time ratio or None)
rows = [
    ("GetNotice / raw (a), the same 131 queries", t(lib) / t(raw(same)), iratio("getnotice", "raw-same"), "<= 0.60",
     lambda v: v <= 0.60, t(lib) / t(raw(same, 1))),
    ("GetNotice / raw (b), 4 queries", t(lib) / t(raw(fewest)), iratio("getnotice", "raw-fewest"), "<= 1.10",
     lambda v: v <= 1.10, t(lib) / t(raw(fewest, 1))),
    ("GetDisplayNotice x1000 / raw (a)", t("BM_DisplayList_Library/repeats:5") / t(raw(display)),
     iratio("display", "raw-display"), "<= 0.85", lambda v: v <= 0.85,
     t("BM_DisplayList_Library/repeats:5") / t(raw(display, 1))),
    ("GetNoticeUpDate / 3 x GetNotice", t("BM_GetNoticeUpDate/repeats:5") / (3 * t(lib)),
     iratio("update-date", "getnotice", 3), "<= 0.50", lambda v: v <= 0.50, None),
    ("GetNotice of an unchanged notice again / raw (b)", t("BM_GetNotice_Again/repeats:5") / t(raw(fewest)),
     iratio("getnotice-again", "raw-fewest"), "<= 0.30", lambda v: v <= 0.30,
     t("BM_GetNotice_Again/repeats:5") / t(raw(fewest, 1))),
]
for op in ("AddNewNotice", "UpdateNotice", "DeleteNotice"):
    name = f"BM_{op}_Raw"
    rows.append((f"{op} / the same statements raw", t(f"BM_{op}_Library/repeats:5") / t(raw(name)), None, "<= 1.1",
                 lambda v: v <= 1.1, t(f"BM_{op}_Library/repeats:5") / t(raw(name, 1))))
rows += [
    ("engine queries per GetNotice", c(lib, "queries"), None, "<= 4", lambda v: v <= 4, None),
    ("engine queries per GetNoticeUpDate", c("BM_GetNoticeUpDate/repeats:5", "queries"), None, "<= 4", lambda v: v <= 4, None),
    ("engine queries per GetNotice again, unchanged", c("BM_GetNotice_Again/repeats:5", "queries"), None, "report", lambda v: True, None),
    ("GetAllID second text, common, indexed / scan", t("BM_SearchText_Common/1/repeats:5") / t("BM_SearchText_Common/0/repeats:5"), None, "<= 0.05", lambda v: v <= 0.05, None),
    ("GetAllID second text, rare, indexed / scan", t("BM_SearchText_Rare/1/repeats:5") / t("BM_SearchText_Rare/0/repeats:5"), None, "<= 0.05", lambda v: v <= 0.05, None),
    ("GetAllID first text, indexed / scan", t("BM_SearchStart/1/repeats:5") / t("BM_SearchStart/0/repeats:5"), None, "<= 0.02", lambda v: v <= 0.02, None),
]
mem = [r for r in runs if r["name"].startswith("BM_GetNoticePeakMemory")]
if mem: rows.append(("10,000 GetNotice: peak RSS growth (KiB)", mem[0].get("growth_kb", float("nan")), None, "0", lambda v: v == 0, None))
with open("/proc/loadavg") as f: load = " ".join(f.read().split()[:3])
print(f"load average at the end of the run: {load}")
# Met by the instruction ratio where there is one (the times move with the machine's load).
print(f"{'figure':52} {'time':>10} {'instructions':>12}  {'goal':8} met  {'raw memory-mapped':>17}")
for name, value, counted, goal, ok, mapped in rows:
    ref = f"{mapped:17.4f}" if mapped is not None else ""
    shown = f"{counted:12.4f}" if counted is not None else f"{'':12}"
    judged = counted if counted is not None else value
    print(f"{name:52} {value:10.4f} {shown}  {goal:8} {'yes' if ok(judged) else 'NO '}  {ref}")
if ins:
    print("\ninstructions per call (callgrind; display: per 1,000 ids):")
    for name, count in ins.items(): print(f"  {name:16} {count:12.0f}")
print("\nmedians (us):")
for name, r in sorted(median.items()):
    if "real_time" in r:
        unit = {"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}[r.get("time_unit", "ns")]
        # A counter's stddev and cv read 0: only the median's is the count.
        counters = "".join(f"  {k}={r[k]:.0f}" for k in ("rows", "queries") if k in r)
        print(f"  {name:52} {r['real_time'] * unit:12.1f}{counters}")
PY

# The growth figure, from three runs of its own in a row: each must meet the goal.
for run in 1 2 3; do
    "$build/bench/zandrel_bench" --benchmark_out="$build/growth-$run.json" --benchmark_out_format=json \
        --benchmark_filter='BM_GetNoticeGrowth' --benchmark_report_aggregates_only=true >/dev/null 2>&1
done
python3 - "$build" <<'PY'
import json, sys
ratios = []
for run in (1, 2, 3):
    runs = json.load(open(f"{sys.argv[1]}/growth-{run}.json"))["benchmarks"]
    m = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
    ratios.append(m.get("BM_GetNoticeGrowth/100000/repeats:5", float("nan")) / m.get("BM_GetNoticeGrowth/10000/repeats:5", float("nan")))
value = " / ".join(f"{r:.3f}" for r in ratios)
met = "yes" if all(r <= 1.2 for r in ratios) else "NO"
print(f"\n{'GetNotice, 100,000 / 10,000 notices, three runs':52} {value:>22}  {'<= 1.2':8} {met}")
PY

# Conversions of a realistic notice to and from the server form, each figure in the locale it
# names whatever the caller's (the narrow codeset is read at load): in C the notice of ASCII
# alone, in C.UTF-8 and GB18030 the one that is part Chinese; GB18030 beside iconv alone.
convert() {
    LC_ALL=$1 "$build/bench/zandrel_bench" --benchmark_out="$build/conversions-$1.json" --benchmark_out_format=json \
        --benchmark_filter="$2" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true >/dev/null
}
convert C 'BM_Notice(LocalToServer|ServerToLocal)/ascii$'
convert C.UTF-8 'BM_Notice(LocalToServer|ServerToLocal)/mixed$'
convert zh_CN.GB18030 'BM_Notice(IconvAlone_)?(LocalToServer|ServerToLocal)/mixed$'
python3 - "$build" <<'PY'
import json, sys
def medians(locale):
    runs = json.load(open(f"{sys.argv[1]}/conversions-{locale}.json"))["benchmarks"]
    return {r["run_name"]: r["bytes_per_second"] / 1e9 for r in runs if r.get("aggregate_name") == "median"}
print(f"\n{'conversions of a notice (GB/s, median of 5)':52} {'value':>10}  {'goal':8} met")
for locale, notice in (("C", "ascii"), ("C.UTF-8", "mixed"), ("zh_CN.GB18030", "mixed")):
    m = medians(locale)
    for direction in ("LocalToServer", "ServerToLocal"):
        value = m.get(f"BM_Notice{direction}/{notice}", float("nan"))
        name = f"{direction}, {locale}, {notice} notice"
        if locale.startswith("zh_CN"):
            alone = m.get(f"BM_NoticeIconvAlone_{direction}/{notice}", float("nan"))
            print(f"{name:52} {value:10.4f}  {'report':8} iconv alone {alone:.4f}")
        else:
            print(f"{name:52} {value:10.4f}  {'>= 1':8} {'yes' if value >= 1 else 'NO'}")
PY
echo "bench/run.sh took $(($(date +%s) - started)) s"
