#!/usr/bin/env bash
# The test suite, from a fresh machine: installs what is missing, then
#
#   scripts/test.sh          every check (what CI runs): the layers of src/ (check-layers.sh),
#                            the SCF function's tests, three builds side by side (plain;
#                            AddressSanitizer + UndefinedBehaviorSanitizer; ThreadSanitizer) with
#                            every test of the first two and the `concurrency` tests of the third,
#                            the service modes on a real systemd (scripts/system-test.sh, the
#                            plain tree's `system` test, after its other tests) and every source
#                            file compiled for macOS
#                            (scripts/macos-compile.sh). The fuzz corpora replay as tests.
#   scripts/test.sh --quick  the plain build and its `unit` tests: the loop while editing.
#
# Tests are picked by their CTest labels (unit, e2e, concurrency, browser, system;
# tests/CMakeLists.txt).
# The three builds use every processor `nproc` counts (taskset limits it) and ccache
# (CCACHE_DIR, by default ~/.cache/ccache). The builds run below the tests' priority, so that a
# suite started while another tree still builds keeps its timing. Each step writes its output to
# build-logs/STEP.log; a line tells when a step ends, and once all have ended each step's summary
# follows in a fixed order, with the whole output of a step that failed.
# Any failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case ${1-} in
  --quick) quick=true ;;
  '') ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh

cores=$(nproc)
# Paths inside the tree are hashed relative to it and the build directory is left out of the hash
# (ccache would hash it for the debug information's compilation directory), so that another clone
# of the project (CI's) finds the same objects in the cache.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=$PWD
export CCACHE_NOHASHDIR=true
# The test executables compile with a precompiled header, which ccache caches only with these.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# The optimised builds keep line tables only (-g1): stack traces and sanitizer reports still name
# file and line, and the builds take about a quarter less time than with full debug information.
plain_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
asan_options=(-DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
tsan_options=("${plain_options[@]}" -DTARNWICK_TSAN=ON)

configure() {  # build dir, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

if $quick; then
  echo "== quick: plain build and unit tests"
  configure build "${plain_options[@]}"
  cmake --build build -j "$cores"
  exec ctest --test-dir build -L unit -j "$cores" --output-on-failure
fi

echo "== layers: the includes, sizes and include circles of src/ (scripts/check-layers.sh)"
bash scripts/check-layers.sh
echo "== scf: the COS notification function (contrib/scf/run-tests.sh)"
bash contrib/scf/run-tests.sh

logs=build-logs
rm -rf "$logs"
mkdir -p "$logs"

# One step of a lane: its output goes to build-logs/NAME.log, its exit status to NAME.status.
# Once a step fails, the rest of its lane is not run (each lane is a subshell of its own).
lane_failed=false
step() {  # name, command...
  local name=$1 start=$SECONDS status=0
  shift
  if $lane_failed; then
    echo skipped >"$logs/$name.status"
    return 0
  fi
  "$@" >"$logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$logs/$name.status"
  if ((status == 0)); then
    printf '   %-12s ok after %d s\n' "$name" $((SECONDS - start))
  else
    printf '   %-12s FAILED (exit status %d) after %d s\n' "$name" "$status" $((SECONDS - start))
    lane_failed=true
  fi
}

build() {  # build dir, jobs, niceness, targets
  nice -n "$3" cmake --build "$1" -j "$2" --target $4
}

# The builds ask for one and a half jobs a processor together, so that a processor that one
# build leaves idle (a link, a tree that is done) is taken by another, and for no more jobs than
# gigabytes of free memory (a sanitizer build's compiler may take more than one). Of these job
# slots, the plain and the ASan build (the most work: -O0 with instrumentation and full debug
# information) take two fifths each, the TSan build (its concurrency tests alone) one fifth;
# on two processors that is two, two and one. The plain build runs above the sanitizer builds,
# since its suite and the system test follow it.
free_gb=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
slots=$((cores * 3 / 2 < free_gb ? cores * 3 / 2 : free_gb))
slots=$((slots < 3 ? 3 : slots))
plain_jobs=$(((slots * 2 + 4) / 5))
asan_jobs=$plain_jobs
tsan_jobs=$(((slots + 4) / 5))

# The system test's Debian root (debootstrap: mostly network and disk) is made while the trees
# build; the system test waits for it.
bash scripts/system-test.sh --prepare >"$logs/system-prepare.log" 2>&1 &

configure build "${plain_options[@]}" -DTARNWICK_SYSTEM_TEST=ON
configure build-asan "${asan_options[@]}"
configure build-tsan "${tsan_options[@]}"

echo "== the three builds and their tests, side by side (logs in $logs/)"
(
  step plain-build build build "$plain_jobs" 5 all
  step plain-test ctest --test-dir build -LE system --output-on-failure -j "$cores"
  step system ctest --test-dir build -L system --verbose
) &
plain_lane=$!
(
  step asan-build build build-asan "$asan_jobs" 10 all
  step asan-test ctest --test-dir build-asan --output-on-failure -j "$cores"
) &
asan_lane=$!
(
  step tsan-build build build-tsan "$tsan_jobs" 10 tw_concurrency_tests
  step tsan-test ctest --test-dir build-tsan -L concurrency --output-on-failure -j "$cores"
) &
tsan_lane=$!
# Every source file also compiles for macOS (arm64) against macOS's own headers. A machine that
# cannot fetch the compiler (the npm registry out of reach or not trusted) says so and goes on:
# the check needs the network, the project does not.
macos_compile() {
  local status=0
  MACOS_JOBS=$tsan_jobs nice -n 10 bash scripts/macos-compile.sh || status=$?
  if ((status == 3)); then
    echo "⚠️ macOS compile check skipped on this machine: its compiler could not be fetched"
    return 0
  fi
  return "$status"
}
(step macos macos_compile) &
macos_lane=$!
wait "$plain_lane" "$asan_lane" "$tsan_lane" "$macos_lane"

declare -A titles=(
  [plain-build]="plain: build"
  [plain-test]="plain: test"
  [system]="system: the service modes on a real systemd (scripts/system-test.sh, ctest -L system)"
  [asan-build]="sanitizers (ASan + UBSan): build"
  [asan-test]="sanitizers (ASan + UBSan): test"
  [tsan-build]="threads (TSan): build"
  [tsan-test]="threads (TSan): the concurrency tests"
  [macos]="macOS: compile (scripts/macos-compile.sh)"
)
failed=()
for name in plain-build plain-test system asan-build asan-test tsan-build tsan-test macos; do
  status=$(cat "$logs/$name.status")
  echo "== ${titles[$name]}"
  case $status in
    skipped) echo "not run: an earlier step of its lane failed" ;;
    0)
      case $name in
        *-test) sed -n '/tests passed/,$p' "$logs/$name.log" ;;
        *) tail -n 3 "$logs/$name.log" ;;
      esac
      ;;
    *)
      cat "$logs/$name.log"
      failed+=("$name")
      ;;
  esac
done
if ((${#failed[@]})); then
  echo "❌ failed: ${failed[*]} (logs in $logs/)"
  exit 1
fi
echo "✅ every check passed"
