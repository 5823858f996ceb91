#!/usr/bin/env bash
# OpenVPN data-channel codecs: seal + open of 1400-byte packets per cipher, beside
# `openssl speed -evp` at 1400 bytes in the same run. The engine's rate counts both the seal
# and the open (2 x 1400 bytes per packet); openssl's is encryption alone, so a ratio of 1
# means a packet is sealed and opened as fast as openssl only encrypts one. Goal: >= 0.8 for
# AES-256-GCM and CHACHA20-POLY1305; the CBC line (AES-256-CBC with HMAC-SHA256 against bare
# AES-256-CBC) is for information.
# Usage: bench/openvpn_codecs.sh [seconds per openssl cipher]
# Builds with the optimised preset (NV_PRESET, "release" by default).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-2}"
# shellcheck source=bench/preset_build.sh
source bench/preset_build.sh
require_tools openssl python3
target=tarsel_transport_openvpn__codecs_bench
build_preset 3 "$target"

work="$(mktemp -d /tmp/nv-openvpn-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
"$build/bench/$target" --benchmark_format=json --benchmark_min_time=1 >"$work/engine.json" 2>/dev/null
for c in aes-128-gcm aes-256-gcm chacha20-poly1305 aes-256-cbc; do
  openssl speed -evp "$c" -bytes 1400 -seconds "$seconds" 2>/dev/null | tail -1 >"$work/$c.txt"
done
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
engine = {b["name"].split("/")[1]: b["bytes_per_second"] for b in json.load(open(f"{work}/engine.json"))["benchmarks"]}
rows = [("AES_128_GCM", "aes-128-gcm", None), ("AES_256_GCM", "aes-256-gcm", 0.8),
        ("CHACHA20_POLY1305", "chacha20-poly1305", 0.8), ("AES_256_CBC_SHA256", "aes-256-cbc", None)]
print(f"{'cipher':<20} {'engine MB/s':>12} {'openssl MB/s':>13} {'ratio':>6}  goal")
for name, evp, goal in rows:
    # The last column of openssl's table: thousands of bytes per second at 1400 bytes.
    ossl = float(open(f"{work}/{evp}.txt").read().split()[-1].rstrip("k")) * 1000
    ours = engine[name]
    ratio = ours / ossl
    mark = "" if goal is None else (f">= {goal} " + ("met" if ratio >= goal else "MISSED"))
    print(f"{name:<20} {ours / 1e6:>12.1f} {ossl / 1e6:>13.1f} {ratio:>6.2f}  {mark}")
PY
