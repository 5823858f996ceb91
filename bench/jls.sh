#!/usr/bin/env bash
# Throughput of the NerovikCore Trojan pair over JLS against the core's Trojan pair over plain TLS
# on loopback, measured with iperf3 (1 and 4 parallel streams, upload and download) in the same
# run beside the core's 2022-blake3-aes-128-gcm Shadowsocks pair, with the CPU each process spent
# per gigabyte moved. No other program speaks JLS, so the TLS pair is the yardstick; a second TLS
# pair whose client sends a browser hello runs the engine's own TLS client, as the JLS client does,
# and tells what that client costs from what JLS costs. Each round
# prints Gb/s received by iperf3 and CPU seconds per GB of client and server; the summary gives,
# per case, the median over the rounds of JLS/TLS for Gb/s and for CPU seconds per GB (client and
# server together) against the goals: at least 0.95x the TLS pair's speed, CPU per GB at most
# 1.1x. The machine's load is printed at the start and the end.
# Usage: bench/jls.sh [seconds per measurement] [rounds]
# Builds the optimised tree of bench/shadowsocks.sh (the same build directory).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/ss2022_yardstick.sh
source bench/ss2022_yardstick.sh
require_tools openssl
start_bench_beside_2022 "$@"

name=jls.bench.test
make_self_signed_cert "$name"
pem() { python3 -c 'import json, sys; print(json.dumps(open(sys.argv[1]).read()))' "$1"; }
users='"users":[{"username":"bench","password":"bench-password"}]'

start_core_pair tls "\"type\":\"trojan\",$users,\"certificate\":$(pem "$work/cert.pem"),
  \"private-key\":$(pem "$work/key.pem")" \
  "\"type\":\"trojan\",\"password\":\"bench-password\",\"sni\":\"$name\",\"skip-cert-verify\":true"
start_core_pair tls_browser "\"type\":\"trojan\",$users,\"certificate\":$(pem "$work/cert.pem"),
  \"private-key\":$(pem "$work/key.pem")" \
  "\"type\":\"trojan\",\"password\":\"bench-password\",\"sni\":\"$name\",\"skip-cert-verify\":true,
  \"client-fingerprint\":\"chrome\""
# Only visitors reach "dest", and the bench sends none: nothing needs to listen there.
start_core_pair jls "\"type\":\"trojan\",$users,\"jls-config\":{\"enable\":true,
  \"users\":[{\"username\":\"bench\",\"password\":\"jls-password\"}],\"sni\":\"$name\",
  \"dest\":\"127.0.0.1:$(free_port)\"}" \
  "\"type\":\"trojan\",\"password\":\"bench-password\",\"sni\":\"$name\",
  \"jls-opts\":{\"username\":\"bench\",\"password\":\"jls-password\"}"
measure_all_beside_2022 tls tls_browser jls

python3 - "$work/results" <<'PY'
import statistics, sys
cases = {}
for line in open(sys.argv[1]):
    direction, streams, row, speed, cpu = line.split()
    cases.setdefault((direction, streams), {}).setdefault(row, []).append((float(speed), float(cpu)))
print("median over the rounds, JLS/TLS: Gb/s (goal: >= 0.95), CPU s/GB (goal: <= 1.1);"
      " in brackets JLS/TLS with the browser hello")
verdict = lambda met: "met" if met else "NOT met"
ratios = lambda rows, other, i: statistics.median(
    j[i] / t[i] for j, t in zip(rows["jls"], rows[other]))
for (direction, streams), rows in cases.items():
    speed, cpu = ratios(rows, "tls", 0), ratios(rows, "tls", 1)
    print(f"  {direction:<9} {streams} stream(s): Gb/s {speed:.2f} {verdict(speed >= 0.95)}"
          f" [{ratios(rows, 'tls_browser', 0):.2f}], CPU s/GB {cpu:.2f} {verdict(cpu <= 1.1)}"
          f" [{ratios(rows, 'tls_browser', 1):.2f}]")
PY
