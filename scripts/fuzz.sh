#!/bin/bash
# scripts/fuzz.sh [target|all] [seconds]
# Builds the libFuzzer harnesses of fuzz/ with clang (build/fuzz, CMake option VOKMAR_FUZZ) and
# runs one harness, or each in turn, for the given seconds (default 60). Inputs found are kept in
# build/fuzz/corpus/<target>/ (the small seed corpora of fuzz/corpus/<target>/, and the test data
# that seeds_of names for a harness, are only read);
# a crashing, leaking, slow (over 1 s) or oversized (over 2 GB) input is written to
# build/fuzz/artifacts/<target>/ and fails the run.
# Extra libFuzzer flags may be given in VOKMAR_FUZZ_FLAGS (for example "-jobs=2 -workers=2").
# Harnesses run side by side, VOKMAR_FUZZ_PARALLEL at a time (default: half the processors), each
# one's output printed when it ends. The build carries line tables only (-g1), enough for a report.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
TARGET=${1:-all}
SECONDS_EACH=${2:-60}
BUILD_DIR=${VOKMAR_FUZZ_BUILD_DIR:-build/fuzz}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVOKMAR_FUZZ=ON >/dev/null

if [ "$TARGET" = all ]; then
  TARGETS=()
  for src in fuzz/*.cpp; do TARGETS+=("$(basename "$src" .cpp)"); done
else
  [ -f "fuzz/$TARGET.cpp" ] || { echo "no harness fuzz/$TARGET.cpp" >&2; exit 2; }
  TARGETS=("$TARGET")
fi
build_targets=()
for t in "${TARGETS[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build "$BUILD_DIR" --target "${build_targets[@]}" -- -j"${VOKMAR_FUZZ_BUILD_JOBS:-6}"

# The sanitizers stop at the first report; leaks count as findings.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Folders of the test data that seed a harness beside its own corpus (libFuzzer reads their
# subfolders too).
seeds_of() {
  case $1 in
    html_sanitizer) echo "$ROOT/tests/data/received_html" ;;
    scout_extract) echo "$ROOT/tests/data/scout_roles" ;;
  esac
}

run_one() {
  local t=$1 corpus="$ROOT/$BUILD_DIR/corpus/$1" artifacts="$ROOT/$BUILD_DIR/artifacts/$1/"
  mkdir -p "$corpus" "$artifacts"
  local seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds+=("$ROOT/fuzz/corpus/$t")
  for dir in $(seeds_of "$t"); do seeds+=("$dir"); done
  echo "== fuzz_$t for ${SECONDS_EACH}s"
  # shellcheck disable=SC2086
  if ! "$ROOT/$BUILD_DIR/fuzz_$t" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=1 \
      -max_len="${VOKMAR_FUZZ_MAX_LEN:-65536}" -artifact_prefix="$artifacts" -print_final_stats=1 \
      ${VOKMAR_FUZZ_FLAGS:-} "$corpus" "${seeds[@]}" 2>&1; then
    echo "fuzz_$t: finding written to $artifacts" >&2
    return 1
  fi
}

PARALLEL=${VOKMAR_FUZZ_PARALLEL:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
LOGS=$(mktemp -d)
trap 'rm -rf "$LOGS"' EXIT
status=0
running=()
finish_first() {
  local t=${running[0]}
  running=("${running[@]:1}")
  wait "$(cat "$LOGS/$t.pid")" || status=1
  cat "$LOGS/$t.log"
}
for t in "${TARGETS[@]}"; do
  [ ${#running[@]} -ge "$PARALLEL" ] && finish_first
  run_one "$t" >"$LOGS/$t.log" 2>&1 &
  echo $! >"$LOGS/$t.pid"
  running+=("$t")
done
while [ ${#running[@]} -gt 0 ]; do finish_first; done
exit $status
