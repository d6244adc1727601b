#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz) with clang's libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/, and runs
# each for a while:
#   bash scripts/fuzz.sh [seconds per target, default 600] [target...]
# Each target starts from its seed corpus (tests/fuzz/corpus/<target>) and
# what its earlier runs found (build-fuzz/corpus/<target>). A crash, a hang,
# a leak, a sanitizer report or memory past the limit fails the run; the
# input is kept in build-fuzz/findings/<target>/, to be added to the seed
# corpus with a regression test. The seeds are rewritten from the tests'
# own generators with: build-fuzz/tests/fuzz/orv-fuzz-seeds tests/fuzz/corpus
#
# As root the targets run in a network namespace of their own and, where
# that user can reach them, as the user nobody: whatever a page message
# asks, it reaches neither the network nor files outside the fuzzer's
# temporary home.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
BUILD_DIR=${ORV_FUZZ_BUILD_DIR:-build-fuzz}
# -O1: most of -O3's speed for the fuzzer at a fraction of its build time,
# with the code's own assertions on.
CC=clang CXX=clang++ ORV_BUILD_DIR="$BUILD_DIR" ORV_BUILD_TYPE=Debug ORV_TARGETS="${targets[*]}" bash scripts/build.sh \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
  -DORV_ASAN=ON -DORV_FUZZ=ON -DORV_BUILD_APP=OFF -DORV_BUILD_BENCH=OFF

as_fuzzer=()
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
  as_fuzzer=(unshare --net --)
  # As nobody too, where nobody can reach the targets and the seeds.
  nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  if "${nobody[@]}" test -x "$BUILD_DIR/tests/fuzz/${targets[0]}" -a -r "tests/fuzz/corpus" 2>/dev/null; then
    as_fuzzer+=("${nobody[@]}")
  fi
fi
# Side by side, each target one process; ASan's memory bounds how many: half
# the cores, but at least two, so a small machine does not run them one by one.
jobs=${ORV_FUZZ_JOBS:-$(( $(nproc) > 4 ? $(nproc) / 2 : 2 ))}
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:halt_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

run_one() {
  local t=$1 bin corpus findings log
  bin=$(find "$BUILD_DIR/tests/fuzz" -maxdepth 1 -name "$t" -type f)
  corpus="$BUILD_DIR/corpus/$t"
  findings="$BUILD_DIR/findings/$t"
  log="$BUILD_DIR/findings/$t.log"
  mkdir -p "$corpus" "$findings" tests/fuzz/corpus/"$t"
  [ ${#as_fuzzer[@]} -gt 3 ] && chown -R nobody:nogroup "$corpus" "$findings"
  local status=0
  "${as_fuzzer[@]}" "$bin" "$corpus" "tests/fuzz/corpus/$t" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1 || status=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1)
  if [ $status -eq 0 ]; then
    echo "fuzz: $t: ${runs:-0} runs in ${seconds} s, nothing found"
  else
    echo "fuzz: $t: FAILED (status $status) after ${runs:-?} runs; input in $findings, log $log" >&2
    tail -40 "$log" >&2
  fi
  return $status
}

mkdir -p "$BUILD_DIR/findings"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (run_one "$t" > "$BUILD_DIR/findings/$t.status" 2>&1; echo $? > "$BUILD_DIR/findings/$t.rc") &
done
wait
failed=0
for t in "${targets[@]}"; do
  cat "$BUILD_DIR/findings/$t.status"
  [ "$(cat "$BUILD_DIR/findings/$t.rc" 2>/dev/null)" = 0 ] || failed=1
done
exit $failed
