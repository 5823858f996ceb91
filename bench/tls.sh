#!/usr/bin/env bash
# The engine's TLS client against OpenSSL's client, both to nginx on loopback in one run:
# TLS 1.3 X25519 handshakes per second (one and 16 at a time) and the rate of a 1 GiB download;
# ratios engine/OpenSSL are printed (goal: at least 1.0).
# Usage: bench/tls.sh [handshakes per round] [MiB to download]
# Builds an optimised tree of its own (g++ 12 at -O2 reports a false -Wrestrict in libstdc++
# string code, so that one warning is not an error here).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools nginx
build_release_tree build/bench-tls 2 "-Wno-error=restrict" tls_client_bench
exec "$build/bench/tls/tls_client_bench" "$@"
