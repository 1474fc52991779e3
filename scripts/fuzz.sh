#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang-15 and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz/ and runs every target for SECONDS each (default
# 60), two at a time. Each run starts from the target's seed corpus fuzz/corpus/<target>/ and
# keeps what it finds in build-fuzz/corpus/<target>/, so the repository's corpus stays small.
# Crashing inputs land in build-fuzz/artifacts/<target>/. Exits non-zero when any target crashed
# or could not be built. FUZZ_JOBS (default 2) and FUZZ_NICE (default 15) tune the runs.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
jobs=${FUZZ_JOBS:-2}
niceness=${FUZZ_NICE:-15}
build=build-fuzz

bash scripts/install-deps.sh --fuzz

targets=(list_response_fuzz config_fuzz routing_fuzz form_fuzz escape_fuzz tree_fuzz)

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all"
echo "== fuzz: build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-15 -DBUILD_TESTING=OFF -DTARNWICK_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link ${sanitizers} -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="${sanitizers}" >/dev/null
nice -n 10 cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {  # target: runs it, then prints its summary line; the status is libFuzzer's
  local t=$1 status=0
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs"
  nice -n "$niceness" "$build/fuzz/$t" -max_total_time="$seconds" -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 || status=$?
  local execs cov
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$' || true)
  cov=$(grep -E '^#[0-9]+' "$build/logs/$t.log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  if ((status == 0)); then
    echo "ok    $t: ${execs:-?} executions, ${cov:-no coverage line}"
  else
    echo "CRASH $t (status $status): see $build/logs/$t.log and $build/artifacts/$t/"
  fi
  return "$status"
}

echo "== fuzz: ${seconds} s per target, ${jobs} at a time"
failed=0
running=0
for t in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
