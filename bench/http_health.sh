#!/bin/bash
# GET /api/health over loopback with wrk, side by side in one run: the application (its one event
# loop), the floor under it (bench_health_floor: a bare server on one event loop answering the
# same bytes, no routing, middlewares, database or log) and a FastAPI + uvicorn peer (httptools
# and uvloop; 1 and 4 worker processes) answering the same JSON. For 16, 64, 256 and 2,000
# connections the four servers take turns with the same wrk, the first one changing from one
# count to the next; every rate, p50 and p99, every ratio, and the goals: at 16, 64 and 256
# connections our rate at least two thirds of the floor's, and our rate at 256 connections at
# least 80 % of ours at 16 (the uvicorn ratios are figures, not goals). Then the machine's load.
# usage: bench/http_health.sh [BUILD_DIR] [DURATION] [REPEATS]
#   BUILD_DIR: an optimised build without sanitizers, as bench/README.md configures build/rel:
#     cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOKMAR_BUILD_TESTS=ON \
#       -DVOKMAR_BUILD_BENCHMARKS=ON -DVOKMAR_SANITIZE=OFF -DVOKMAR_TEST_CODE_FLAGS=
#     ninja -C build/rel -j6 vokmar-packaged-consumer bench_health_floor
#   (build/release belongs to scripts/run.sh, configured without tests: this script leaves it be)
#   REPEATS: rounds of the whole comparison (default 1), each printing its own ratios.
# Installs the peer's Debian packages when they are missing (python3-fastapi, python3-uvicorn,
# python3-httptools, python3-uvloop).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/rel}
DURATION=${2:-5s}
REPEATS=${3:-1}
BIN="$BUILD_DIR/vokmar-packaged-consumer"
FLOOR="$BUILD_DIR/bench_health_floor"
for b in "$BIN" "$FLOOR"; do
  [ -x "$b" ] || { echo "missing $b (see the header of this script)" >&2; exit 1; }
done
PYTHON=/usr/bin/python3
if ! "$PYTHON" -c 'import fastapi, uvicorn, httptools, uvloop' 2>/dev/null; then
  echo "installing the peer's packages" >&2
  apt-get install -y -q python3-fastapi python3-uvicorn python3-httptools python3-uvloop >&2
fi
# 2,000 connections need as many descriptors on each side.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
[ "$(ulimit -n)" -ge 4200 ] || ulimit -n 4200 || { echo "cannot raise the descriptor limit to 4200" >&2; exit 1; }

TMP=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT
free_port() { "$PYTHON" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_for() {
  for _ in $(seq 200); do
    curl -sf "http://127.0.0.1:$1/api/health" >/dev/null && return 0
    sleep 0.05
  done
  echo "no answer on port $1" >&2
  exit 1
}

declare -A PORT
PORT[ours]=$(free_port)
XDG_DATA_HOME="$TMP/xdg" VOKMAR_PORT=${PORT[ours]} STATIC_DIR= "$BIN" >"$TMP/ours.log" 2>&1 &
PIDS+=($!)
wait_for "${PORT[ours]}"
# The bytes the application answers, which the floor and the peer answer too.
curl -sf -D "$TMP/health.head" -o "$TMP/health.body" "http://127.0.0.1:${PORT[ours]}/api/health"

"$FLOOR" "$TMP/health.head" "$TMP/health.body" >"$TMP/floor.port" 2>"$TMP/floor.log" &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$TMP/floor.port" ] && break; sleep 0.05; done
PORT[floor]=$(head -1 "$TMP/floor.port")
wait_for "${PORT[floor]}"

cat >"$TMP/health_peer.py" <<'PY'
import os

from fastapi import FastAPI
from fastapi.responses import Response

BODY = open(os.environ["HEALTH_BODY"], "rb").read()
app = FastAPI()


@app.get("/api/health")
async def health():
    return Response(content=BODY, media_type="application/json")
PY
for w in 1 4; do
  PORT[uvicorn$w]=$(free_port)
  (cd "$TMP" && HEALTH_BODY="$TMP/health.body" exec "$PYTHON" -m uvicorn health_peer:app --host 127.0.0.1 \
    --port "${PORT[uvicorn$w]}" --workers "$w" --loop uvloop --http httptools --no-access-log --log-level warning) \
    >"$TMP/uvicorn$w.log" 2>&1 &
  PIDS+=($!)
  wait_for "${PORT[uvicorn$w]}"
done
for s in ours floor uvicorn1 uvicorn4; do
  [ "$(curl -sf "http://127.0.0.1:${PORT[$s]}/api/health")" = "$(cat "$TMP/health.body")" ] ||
    { echo "$s answers other bytes" >&2; exit 1; }
done

# "<rate> <p50 ms> <p99 ms> <timeouts>" of one wrk run.
measure() {
  local port=$1 connections=$2 threads=$(( $2 < 4 ? $2 : 4 ))
  wrk -t"$threads" -c"$connections" -d"$DURATION" --timeout 2s --latency "http://127.0.0.1:$port/api/health" >"$TMP/wrk.txt"
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /^Requests\/sec:/ { rate = $2 }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    /Socket errors:/ { for (i = 1; i <= NF; i++) if ($i == "timeout") timeouts = $(i + 1) }
    END { printf "%s %.3f %.3f %d\n", rate, p50, p99, timeouts + 0 }' "$TMP/wrk.txt"
}

SERVERS=(ours floor uvicorn1 uvicorn4)
COUNTS=(16 64 256 2000)
for s in "${SERVERS[@]}"; do wrk -t4 -c16 -d1s "http://127.0.0.1:${PORT[$s]}/api/health" >/dev/null; done  # warm-up
ALL_MET=yes
for ((round = 1; round <= REPEATS; round++)); do
  LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
  declare -A RATE P50 P99 TIMEOUTS
  turn=$round
  for c in "${COUNTS[@]}"; do
    for ((k = 0; k < ${#SERVERS[@]}; k++)); do
      s=${SERVERS[$(( (k + turn) % ${#SERVERS[@]} ))]}
      read -r RATE[$s,$c] P50[$s,$c] P99[$s,$c] TIMEOUTS[$s,$c] < <(measure "${PORT[$s]}" "$c")
    done
    turn=$((turn + 1))
  done
  echo "=== round $round of $REPEATS (wrk -d$DURATION, up to 4 threads; load before: $LOAD_BEFORE, after: $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '%-6s' "conns"
  for s in "${SERVERS[@]}"; do printf ' %28s' "$s req/s p50/p99 ms (t/o)"; done
  printf ' %9s %9s %9s\n' "/floor" "/uvic.1" "/uvic.4"
  for c in "${COUNTS[@]}"; do
    printf '%-6s' "$c"
    for s in "${SERVERS[@]}"; do
      printf ' %10.0f %7.2f/%-7.2f (%s)' "${RATE[$s,$c]}" "${P50[$s,$c]}" "${P99[$s,$c]}" "${TIMEOUTS[$s,$c]}"
    done
    awk -v o="${RATE[ours,$c]}" -v f="${RATE[floor,$c]}" -v u1="${RATE[uvicorn1,$c]}" -v u4="${RATE[uvicorn4,$c]}" \
      'BEGIN { printf " %8.2fx %8.2fx %8.2fx\n", o / f, o / u1, o / u4 }'
  done
  MET=yes
  for c in 16 64 256; do
    ok=$(awk -v o="${RATE[ours,$c]}" -v f="${RATE[floor,$c]}" 'BEGIN { print (3 * o >= 2 * f) ? "yes" : "no" }')
    awk -v c="$c" -v o="${RATE[ours,$c]}" -v f="${RATE[floor,$c]}" -v ok="$ok" \
      'BEGIN { printf "%d connections: ours / floor %.2f (goal at least 0.67): %s\n", c, o / f, ok }'
    [ "$ok" = yes ] || MET=no
  done
  ok=$(awk -v a="${RATE[ours,16]}" -v b="${RATE[ours,256]}" 'BEGIN { print (b >= 0.8 * a) ? "yes" : "no" }')
  awk -v a="${RATE[ours,16]}" -v b="${RATE[ours,256]}" -v ok="$ok" \
    'BEGIN { printf "ours at 256 connections: %.0f %% of ours at 16 (goal at least 80 %%): %s\n", 100 * b / a, ok }'
  awk -v a="${RATE[floor,16]}" -v b="${RATE[floor,256]}" \
    'BEGIN { printf "floor at 256 connections: %.0f %% of the floor at 16\n", 100 * b / a }'
  [ "$ok" = yes ] || MET=no
  echo "goal met: $MET"
  [ "$MET" = yes ] || ALL_MET=no
done
echo "every round met the goals: $ALL_MET"
