#!/usr/bin/env bash
# Installs everything, then runs every test: the engine's C++ tests (plain, and once more
# under AddressSanitizer + UndefinedBehaviorSanitizer) and the Python tests.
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
echo "== python tests"
.venv/bin/python -m pytest -q tests/python
