#!/bin/bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer and runs them under CTest.
# Benchmarks are built too (so they keep compiling) but not run: see bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${VOKMAR_TEST_BUILD_DIR:-build/test}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOKMAR_SANITIZE=ON -DVOKMAR_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" "$@"
