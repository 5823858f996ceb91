#!/usr/bin/env bash
# Throughput of the engine's relay against socat between two loopback sockets (same run).
# Usage: bench/relay.sh [MiB per round]
# Builds an optimised tree of its own (g++ 12 at -O2 reports a false -Wrestrict in libstdc++
# string code, so that one warning is not an error here).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools socat
build_release_tree build/bench-relay 3 "-Wno-error=restrict" relay_throughput
exec "$build/bench/relay/relay_throughput" "$@"
