#!/bin/bash
# Requests per second and latency percentiles of GET /api/health over loopback with wrk, at 16,
# 256 and 2,000 connections in one run; the last lines sum up each rate and its timeouts, the
# 256-connection rate as a share of the 16-connection one, and the machine's load average.
# usage: bench/http_health.sh [BUILD_DIR] [DURATION]   (BUILD_DIR: a Release build without sanitizers)
# Builds nothing: configure it once with
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOKMAR_BUILD_TESTS=ON
#   cmake --build build/release -j8 --target vokmar-packaged-consumer
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/release}
DURATION=${2:-10s}
BIN="$BUILD_DIR/vokmar-packaged-consumer"
[ -x "$BIN" ] || { echo "missing $BIN (see the header of this script)" >&2; exit 1; }
# 2,000 connections need as many descriptors on each side.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
[ "$(ulimit -n)" -ge 4200 ] || ulimit -n 4200 || { echo "cannot raise the descriptor limit to 4200" >&2; exit 1; }

TMP=$(mktemp -d)
PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
XDG_DATA_HOME="$TMP/xdg" VOKMAR_PORT=$PORT STATIC_DIR= "$BIN" >"$TMP/out.log" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null; rm -rf "$TMP"' EXIT
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$PORT/api/health" >/dev/null && break
  sleep 0.05
done

wrk -t4 -c16 -d2s "http://127.0.0.1:$PORT/api/health" >/dev/null   # warm-up
# Other work on the machine moves these figures a lot: say how busy it was.
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
SUMMARY=""
for CONNECTIONS in 16 256 2000; do
  echo "=== $CONNECTIONS connections"
  wrk -t4 -c"$CONNECTIONS" -d"$DURATION" --timeout 2s --latency "http://127.0.0.1:$PORT/api/health" | tee "$TMP/wrk.txt"
  RATE=$(awk '/^Requests\/sec:/ {print $2}' "$TMP/wrk.txt")
  TIMEOUTS=$(awk '/Socket errors:/ {for (i = 1; i <= NF; i++) if ($i == "timeout") print $(i+1)}' "$TMP/wrk.txt")
  SUMMARY+=$(printf '%5d connections: %10s req/s, %s timeouts' "$CONNECTIONS" "$RATE" "${TIMEOUTS:-0}")$'\n'
  [ "$CONNECTIONS" = 16 ] && RATE_16=$RATE
  [ "$CONNECTIONS" = 256 ] && RATE_256=$RATE
done
echo "=== summary"
printf '%s' "$SUMMARY"
awk -v a="$RATE_16" -v b="$RATE_256" 'BEGIN { if (a > 0) printf "256 connections give %.0f %% of the 16-connection rate\n", 100 * b / a }'
echo "load average before: $LOAD_BEFORE, after: $(cut -d' ' -f1-3 /proc/loadavg)"
