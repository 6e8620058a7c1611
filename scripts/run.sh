#!/bin/bash
# Builds the optimised server and runs it from this checkout (data under ./data, settings in ./.env).
# Arguments are passed to the server.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh build
[ -x build/release/vokmar ] || echo "Building the server, optimised, in build/release (a first build takes several minutes)."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOKMAR_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target vokmar
exec ./build/release/vokmar "$@"
