#!/usr/bin/env bash
# Builds everything and runs every test: a release build, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=$(nproc)

# Line tables only (-g1): enough for a backtrace, and a third cheaper to compile than full
# debug information, which keeps the whole command well inside CI's time on two cores.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release -j"$jobs" --output-on-failure
# The same tests once more with every data bank on a throwaway PostgreSQL server (the
# installed-copy check builds a host against files only).
bash scripts/with-postgres.sh ctest --test-dir build/release -j"$jobs" --output-on-failure -E '^install_'
# Writers through killed and hung primaries of a pg_auto_failover cluster, and a commit lost
# across a promotion (skipped without it); scripts/failover-run.sh runs a longer list of events.
bash scripts/with-failover-cluster.sh ctest --test-dir build/release -R '^reliability_failover_test$' --output-on-failure -V

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DZANDREL_SANITIZE=ON -DZANDREL_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1" >/dev/null
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize -j"$jobs" --output-on-failure

# The fuzzers, with the sanitizers: the conversions, a few seconds for each kind of narrow codeset,
# and import's line reader.
if command -v clang++-14 >/dev/null; then
  mkdir -p build/fuzz/work
  clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Iinclude -Isrc -Icommon \
    fuzz/conversion_fuzz.cpp src/core/narrow_text*.cpp src/exchange/*.cpp -o build/fuzz/conversion_fuzz
  for locale in C C.UTF-8 zh_CN.GB18030; do
    if ! LC_ALL=$locale build/fuzz/conversion_fuzz -max_total_time=5 -timeout=10 build/fuzz/work fuzz/corpus \
      >build/fuzz/$locale.log 2>&1; then
      tail -n 60 build/fuzz/$locale.log
      exit 1
    fi
    echo "conversion fuzzer ($locale): $(grep -o 'Done [0-9]* runs' build/fuzz/$locale.log)"
  done
  # Import's line reader against the tree reader it stands in for.
  mkdir -p build/fuzz/notice_work
  clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Iinclude -Icommon \
    -Itools/zandrel -I/usr/include/utf8cpp fuzz/notice_line_fuzz.cpp tools/zandrel/formats/notice_line.cpp \
    tools/zandrel/formats/records_json.cpp tools/zandrel/formats/calendar_json.cpp \
    tools/zandrel/formats/strict_json.cpp tools/zandrel/host/text.cpp -o build/fuzz/notice_line_fuzz
  if ! build/fuzz/notice_line_fuzz -max_total_time=5 -timeout=10 build/fuzz/notice_work fuzz/notice_corpus \
    >build/fuzz/notice_line.log 2>&1; then
    tail -n 60 build/fuzz/notice_line.log
    exit 1
  fi
  echo "notice line fuzzer: $(grep -o 'Done [0-9]* runs' build/fuzz/notice_line.log)"
else
  echo "skipping the fuzzers: clang++-14 is not installed"
fi
