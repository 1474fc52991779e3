#!/usr/bin/env bash
# Builds and runs the benchmarks, printing their figures.
#   bench/run.sh [tree|refresh|compress|render|web|periodic|hardening|search|load|access|hints|all]
#                (default all)
#   bench/run.sh scale   ten million objects (several GB of memory, minutes): only when named
#   bench/run.sh hints-scale   change hints against ten million objects: only when named
# Network traffic stays on 127.0.0.1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
what=${1:-all}

bash scripts/install-deps.sh --bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON -DBUILD_TESTING=OFF \
  >/dev/null
cmake --build build-bench -j "${TARNWICK_JOBS:-2}" \
  --target tarnwick cos_emulator tree_bench refresh_bench hold_connections compress_bench \
  render_bench search_bench password_bench

work=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source bench/lib.sh

# start_emulator PORT_VAR ARGS... : starts the emulator on a free port, sets PORT_VAR.
start_emulator() {
  local var=$1
  shift
  build-bench/cos_emulator --port 0 "$@" >"$work/emulator.out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 600); do
    if grep -q "listening on" "$work/emulator.out"; then break; fi
    sleep 0.1
  done
  printf -v "$var" '%s' "$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/emulator.out")"
}

if [[ $what == tree || $what == all ]]; then
  echo "== BuildTree"
  build-bench/bench/tree_bench 1000000 5
fi

if [[ $what == refresh || $what == all ]]; then
  echo "== Refresh of a 1,000,000-object bucket from the emulator over loopback"
  start_emulator cos_port --generate 1000000 --shape mixed
  build-bench/bench/refresh_bench "http://127.0.0.1:$cos_port" 2
  kill "${pids[-1]}"
fi

if [[ $what == compress || $what == all ]]; then
  echo "== Compressed forms of the 20,000-file page, made once at render time"
  build-bench/bench/compress_bench 20000
fi

if [[ $what == render || $what == all ]]; then
  echo "== Render of the 1,000-file + 50-folder page, plain against pre-signed file links"
  build-bench/bench/render_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
fi

if [[ $what == web || $what == all ]]; then
  source bench/web_bench.sh
fi

if [[ $what == periodic || $what == all ]]; then
  echo "== Page latency of the 1,000-file + 50-folder page while a periodic refresh of 1,000,000 objects runs"
  source bench/periodic_bench.sh
fi

if [[ $what == hardening || $what == all ]]; then
  source bench/hardening_bench.sh
fi

if [[ $what == search || $what == all ]]; then
  echo "== Search by name over 1,000,000 objects: answer time, and page (a) p99 under searching clients"
  source bench/search_bench.sh
fi

if [[ $what == load || $what == all ]]; then
  source bench/load_bench.sh
fi

if [[ $what == access || $what == all ]]; then
  echo "== [access]: page (a) with Basic credentials against no [access], and one bcrypt check"
  source bench/access_bench.sh
fi

if [[ $what == hints || $what == all ]]; then
  echo "== Change hints over 1,000,000 objects, 20 ms a listing page: hint-to-page time, 2,000 keys at once"
  hints_scale=0
  source bench/hints_bench.sh
fi

if [[ $what == hints-scale ]]; then
  echo "== Change hints over 10,000,000 objects: 500 hinted keys a second for 60 s against page (a)," \
    "memory per changed key, listing requests per key"
  hints_scale=1
  source bench/hints_bench.sh
fi

if [[ $what == scale ]]; then
  echo "== Ten million objects of each shape in TARNWICK_SCALE_SHAPES (default mixed hashed uuid):" \
    "refresh with a 20 ms listing page, memory, page p99 during a refresh"
  source bench/scale_bench.sh
fi
