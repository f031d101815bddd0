#!/usr/bin/env bash
# Installs everything, then runs every test: the engine's C++ tests (plain, and once more
# under AddressSanitizer + UndefinedBehaviorSanitizer, the concurrency suites under
# ThreadSanitizer and, where clang is installed, the locking annotations checked by its
# -Wthread-safety, these beside the Python tests) and the Python tests.
# Exits non-zero when anything fails. Shared test data is found through QUORVEL_SHARED
# (default: ../shared beside the checkout); tests that need it skip when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export QUORVEL_SHARED=${QUORVEL_SHARED:-$root/../shared}
jobs=$(nproc)

./scripts/setup.sh
export PATH="$root/.venv/bin:$PATH"
.venv/bin/python -m pip install -q "cmake>=3.26" ninja

configure() {  # build-dir, extra cmake flags...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQUORVEL_BUILD_PYTHON=OFF -DQUORVEL_BUILD_TESTS=ON "$@" >/dev/null
}
run_engine_tests() {  # build-dir, extra cmake flags...
  configure "$@"
  cmake --build "$1" -j "$jobs"
  (cd "$1" && ctest --output-on-failure -j "$jobs" | grep -v -E '^ *Start|Passed')
}

echo "== engine tests"
run_engine_tests build/tests -DCMAKE_BUILD_TYPE=Release

# The sanitizer suites build and run at low priority beside the Python tests, which leave
# a core idle much of the time (subprocesses, interpreter start-up, single-threaded
# references); their output is shown once both are done.
sanitizer_suites() {
  echo "== engine tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_engine_tests build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=address
  echo "== thread pool, worker slot and concurrency tests under ThreadSanitizer"
  configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=thread
  cmake --build build/tsan -j "$jobs" --target parallel_tests batch_tests
  # The fork tests fork while other threads are busy (a fork never waits for them) and start
  # threads in the child, which only touches state made fresh or stamped with the fork
  # generation; the parent's threads that the child lacks would be reported as leaked.
  for suite in parallel batch; do
    TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 report_thread_leaks=0" \
      "build/tsan/src/$suite/${suite}_tests"
  done
  # The locking annotations (parallel/mutex.h) are checked by clang alone: every library
  # built with -Wthread-safety as errors, where clang is installed.
  if command -v clang++ >/dev/null; then
    echo "== locking annotations under clang -Wthread-safety"
    configure build/thread-safety -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF \
      -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_THREAD_SAFETY=ON
    cmake --build build/thread-safety -j "$jobs"
  else
    echo "== locking annotations: not checked (no clang++)"
  fi
}
sanitizer_log=$(mktemp)
trap 'rm -f "$sanitizer_log"' EXIT
sanitizer_suites >"$sanitizer_log" 2>&1 &
sanitizers=$!
renice -n 15 -p "$sanitizers" >/dev/null 2>&1 || true

echo "== python tests"
python_status=0
.venv/bin/python -m pytest -q tests/python || python_status=$?
sanitizer_status=0
wait "$sanitizers" || sanitizer_status=$?
cat "$sanitizer_log"
if ((sanitizer_status)); then echo "sanitizer suites failed (exit $sanitizer_status)" >&2; fi
if ((python_status)); then echo "python tests failed (exit $python_status)" >&2; fi
exit $((python_status || sanitizer_status))
