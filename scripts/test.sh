#!/bin/bash
# Builds every test twice and runs each build under CTest: once with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/test), once with ThreadSanitizer (build/tsan), which sees the
# data races between the event loop and the worker pool that the first cannot.
# Benchmarks are built too (so they keep compiling) but not run: see bench/README.md.
# Last, the fuzzing harnesses are built with clang and each runs for a few seconds (scripts/fuzz.sh).
# Arguments are passed to both ctest runs (for example -R Server).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${VOKMAR_TEST_BUILD_DIR:-build/test}
TSAN_BUILD_DIR=${VOKMAR_TSAN_BUILD_DIR:-build/tsan}
ROOT=$PWD

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOKMAR_SANITIZE=ON -DVOKMAR_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR"
(
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  cd "$BUILD_DIR"
  ctest --output-on-failure -j "$(nproc)" "$@"
)

cmake -S . -B "$TSAN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOKMAR_TSAN=ON -DVOKMAR_BUILD_TESTS=ON >/dev/null
cmake --build "$TSAN_BUILD_DIR"
(
  # Any report fails the test that caused it; no suppressions.
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:second_deadlock_stack=1}
  # The same zone as the default, named: with TZ unset, glibc's tzset frees and copies its zone
  # name on every mktime under a lock of its own that the sanitizer cannot see (libzip calls it
  # from several threads), which it would report as a race.
  export TZ=${TZ:-:/etc/localtime}
  cd "$ROOT/$TSAN_BUILD_DIR"
  ctest --output-on-failure -j "$(nproc)" "$@"
)

# A short run of every fuzzing harness, so that they keep compiling and the seeds still pass.
VOKMAR_FUZZ_BUILD_DIR=${VOKMAR_FUZZ_BUILD_DIR:-build/fuzz} ./scripts/fuzz.sh all "${VOKMAR_FUZZ_SECONDS:-5}"
