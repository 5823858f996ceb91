#!/usr/bin/env bash
# Throughput of the engine's relay against socat between two loopback sockets (same run).
# Usage: bench/relay.sh [MiB per round]
# Builds an optimised tree of its own (g++ 12 at -O2 reports a false -Wrestrict in libstdc++
# string code, so that one warning is not an error here).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
command -v socat >/dev/null || { echo "socat is missing: run tools/install-deps" >&2; exit 1; }
build=build/bench-relay
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON -DNV_BUILD_APP=OFF \
  -DCMAKE_CXX_FLAGS="-Wno-error=restrict" >/dev/null
cmake --build "$build" -j "${NV_JOBS:-3}" --target relay_throughput >/dev/null
exec "$build/bench/relay/relay_throughput" "$@"
