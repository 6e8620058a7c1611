#!/bin/bash
# Builds every test twice and runs each build under CTest: once with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/test), once with ThreadSanitizer (build/tsan), which sees the
# data races between the event loop and the worker pool that the first cannot.
# Benchmarks are built in the first build (so they keep compiling) but not run: see bench/README.md.
# Last, the fuzzing harnesses are built with clang and each runs for a few seconds (scripts/fuzz.sh).
# Arguments are passed to both ctest runs (for example -R Server).
#
# Sanitizer builds carry line tables only, compressed (-g1 -gz): enough for every report's stack,
# at a fraction of the disk of full debug information. The tests' and benchmarks' own sources are
# compiled at -O0 (VOKMAR_TEST_CODE_FLAGS): three quarters of the compile time is theirs, and the
# sanitizers at -O2 triple it; the libraries and executables under test stay at -O2. With VOKMAR_TEST_LEAN=1 (set by .ci/run),
# ccache is off and each build directory is removed once its tests have passed, so a one-off run
# on a clean machine needs room for one build at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
BUILD_DIR=${VOKMAR_TEST_BUILD_DIR:-build/test}
TSAN_BUILD_DIR=${VOKMAR_TSAN_BUILD_DIR:-build/tsan}
ROOT=$PWD
LEAN=${VOKMAR_TEST_LEAN:-0}
SANITIZER_BUILD_FLAGS=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOKMAR_BUILD_TESTS=ON
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -gz -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -gz -DNDEBUG"
  -DCMAKE_EXE_LINKER_FLAGS=-gz -DVOKMAR_TEST_CODE_FLAGS=-O0)
if [ "$LEAN" = 1 ]; then
  export CCACHE_DISABLE=1
fi
done_with() {
  if [ "$LEAN" = 1 ]; then rm -rf "${ROOT:?}/$1"; fi
}

cmake -S . -B "$BUILD_DIR" "${SANITIZER_BUILD_FLAGS[@]}" -DVOKMAR_SANITIZE=ON -DVOKMAR_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD_DIR"
(
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  cd "$BUILD_DIR"
  ctest --output-on-failure -j "$(nproc)" "$@"
)
done_with "$BUILD_DIR"

cmake -S . -B "$TSAN_BUILD_DIR" "${SANITIZER_BUILD_FLAGS[@]}" -DVOKMAR_TSAN=ON -DVOKMAR_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$TSAN_BUILD_DIR"
(
  # Any report fails the test that caused it. The one suppressions file stops the sanitizer
  # watching the copies GLib and GMime make inside themselves, behind locks it cannot see.
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan.supp}
  # The same zone as the default, named: with TZ unset, glibc's tzset frees and copies its zone
  # name on every mktime under a lock of its own that the sanitizer cannot see (libzip calls it
  # from several threads), which it would report as a race.
  export TZ=${TZ:-:/etc/localtime}
  # GLib's slice allocator hands blocks between threads behind locks of its own that the
  # sanitizer cannot see (GLib is not built with it): plain malloc, which it sees, instead.
  export G_SLICE=${G_SLICE:-always-malloc}
  cd "$ROOT/$TSAN_BUILD_DIR"
  ctest --output-on-failure -j "$(nproc)" "$@"
)
done_with "$TSAN_BUILD_DIR"

# A short run of every fuzzing harness, so that they keep compiling and the seeds still pass.
VOKMAR_FUZZ_BUILD_JOBS=${VOKMAR_FUZZ_BUILD_JOBS:-$(nproc)} VOKMAR_FUZZ_BUILD_DIR=${VOKMAR_FUZZ_BUILD_DIR:-build/fuzz} \
  ./scripts/fuzz.sh all "${VOKMAR_FUZZ_SECONDS:-5}"
