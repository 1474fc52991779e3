#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what is missing, checks the layers of src/
# (scripts/check-layers.sh), builds, and runs the tests twice, once in a plain build and once under
# AddressSanitizer + UndefinedBehaviorSanitizer, plus the concurrency tests (engine and refresh scheduler,
# page cache, tree clock, the server's refresh plumbing, time-outs and connection limit, the render
# pool with its searches and huge folders, the parallel listing, the first-tree tries, the emulator's
# listings while its bucket changes) under ThreadSanitizer; then the service modes on a real systemd
# (scripts/system-test.sh, after the plain build) and every source file compiled for macOS
# (scripts/macos-compile.sh).
# Any failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== layers: the includes, sizes and include circles of src/ (scripts/check-layers.sh)"
bash scripts/check-layers.sh
echo "== scf: the COS notification function (contrib/scf/run-tests.sh)"
bash contrib/scf/run-tests.sh

# The system test's Debian root (debootstrap: mostly network and disk) is made while the plain
# build runs; the system test waits for it.
bash scripts/system-test.sh --prepare >"${TMPDIR:-/tmp}/tarnwick-system-prepare.log" 2>&1 &

jobs=${TARNWICK_JOBS:-2}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

run_suite() {  # name, build dir, targets ("all" or a list), cmake options..., -- ctest options...
  local name=$1 dir=$2 targets=$3
  shift 3
  local cmake_args=() ctest_args=()
  while (($#)) && [[ $1 != -- ]]; do cmake_args+=("$1"); shift; done
  (($#)) && shift
  ctest_args=("$@")
  echo "== ${name}: build"
  cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$jobs" --target $targets
  echo "== ${name}: test"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${ctest_args[@]}"
}

# The optimised builds keep line tables only (-g1): stack traces and sanitizer reports still name
# file and line, and the builds take about a quarter less time than with full debug information.
line_tables=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
run_suite plain build all "${line_tables[@]}"
echo "== system: the service modes on a real systemd (scripts/system-test.sh)"
bash scripts/system-test.sh build
run_suite sanitizers build-asan all -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON
run_suite threads build-tsan "tw_core_tests tw_site_tests tw_webserver_tests tw_e2e_tests cos_emulator" "${line_tables[@]}" -DTARNWICK_TSAN=ON -- -R 'Concurren|PageCacheTest|TreeClock|RefreshScheduler|ConnectionRegistry|RefreshDisconnect|ParallelListing|EngineChanges|EventsSite|AccessTest'

# Every source file also compiles for macOS (arm64) against macOS's own headers: about a minute.
echo "== macOS: compile (scripts/macos-compile.sh)"
# A compile error fails the run. A machine that cannot fetch the compiler (the npm registry out of
# reach or not trusted) says so and goes on: the check needs the network, the project does not.
macos_status=0
bash scripts/macos-compile.sh || macos_status=$?
if ((macos_status == 3)); then
  echo "⚠️ macOS compile check skipped on this machine: its compiler could not be fetched"
elif ((macos_status != 0)); then
  exit "$macos_status"
fi
