#!/bin/sh
# Builds the release benchmarks, runs them once and prints each figure with its goal.
# Usage: bench/run.sh [build folder]   (default: build-bench beside this folder)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZANDREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zandrel_bench >/dev/null
out=$build/bench-results.json
"$build/bench/zandrel_bench" --benchmark_out="$out" --benchmark_out_format=json \
    --benchmark_filter='BM_GetNotice_|BM_GetNoticeUpDate|BM_GetNoticeRow|BM_Display|BM_Search|PeakMemory|BM_(AddNewNotice|UpdateNotice|DeleteNotice)_' \
    --benchmark_report_aggregates_only=true >/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {}
for r in runs:
    name = r.get("run_name", r["name"])
    if r.get("aggregate_name", "median") == "median":
        median[name] = r
def t(name): return median[name]["real_time"] if name in median else float("nan")
rows = [
    ("GetNotice, library / raw (a) same queries", t("BM_GetNotice_Library/repeats:5") / t("BM_GetNotice_RawSameQueries/repeats:5"), "<= 1.15", lambda v: v <= 1.15),
    ("GetNotice, library / raw (b) fewest queries", t("BM_GetNotice_Library/repeats:5") / t("BM_GetNotice_RawFewestQueries/repeats:5"), "<= 1.6", lambda v: v <= 1.6),
    ("GetNotice row, 100,000 / 10,000 notices", t("BM_GetNoticeRow/100000/repeats:5") / t("BM_GetNoticeRow/10000/repeats:5"), "<= 1.2", lambda v: v <= 1.2),
    ("GetAllID second text, common, indexed / scan", t("BM_SearchText_Common/1/repeats:5") / t("BM_SearchText_Common/0/repeats:5"), "<= 0.05", lambda v: v <= 0.05),
    ("GetAllID second text, rare, indexed / scan", t("BM_SearchText_Rare/1/repeats:5") / t("BM_SearchText_Rare/0/repeats:5"), "<= 0.05", lambda v: v <= 0.05),
    ("GetAllID first text, indexed / scan", t("BM_SearchStart/1/repeats:5") / t("BM_SearchStart/0/repeats:5"), "<= 0.02", lambda v: v <= 0.02),
    ("GetDisplayNotice x1000, library / raw (a)", t("BM_DisplayList_Library/repeats:5") / t("BM_DisplayList_RawSameQueries/repeats:5"), "<= 1.15", lambda v: v <= 1.15),
    ("AddNewNotice, library / raw same statements", t("BM_AddNewNotice_Library/repeats:5") / t("BM_AddNewNotice_Raw/repeats:5"), "<= 1.2", lambda v: v <= 1.2),
    ("UpdateNotice, library / raw same statements", t("BM_UpdateNotice_Library/repeats:5") / t("BM_UpdateNotice_Raw/repeats:5"), "<= 1.2", lambda v: v <= 1.2),
    ("DeleteNotice, library / raw same statements", t("BM_DeleteNotice_Library/repeats:5") / t("BM_DeleteNotice_Raw/repeats:5"), "<= 1.2", lambda v: v <= 1.2),
    ("GetNoticeUpDate / 3 x GetNotice", t("BM_GetNoticeUpDate/repeats:5") / (3 * t("BM_GetNotice_Library/repeats:5")), "<= 1.05", lambda v: v <= 1.05),
]
mem = [r for r in runs if r["name"].startswith("BM_GetNoticePeakMemory")]
if mem: rows.append(("10,000 GetNotice: peak RSS growth (KiB)", mem[0].get("growth_kb", float("nan")), "0", lambda v: v == 0))
print(f"{'figure':52} {'value':>10}  {'goal':8} met")
for name, value, goal, ok in rows:
    print(f"{name:52} {value:10.4f}  {goal:8} {'yes' if ok(value) else 'NO'}")
print("\nmedians (us):")
for name, r in sorted(median.items()):
    if "real_time" in r:
        unit = {"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}[r.get("time_unit", "ns")]
        # A counter's stddev and cv read 0: only the median's is the count.
        rows = f"  rows={r['rows']:.0f}" if "rows" in r else ""
        print(f"  {name:52} {r['real_time'] * unit:12.1f}{rows}")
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
