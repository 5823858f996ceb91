#!/usr/bin/env bash
# Throughput of the NerovikCore Trojan pair over JLS against the core's Trojan pair over plain TLS
# on loopback (the pairs of bench/jls_rows.sh), measured with iperf3 (1 and 4 parallel streams,
# upload and download) in the same run beside the core's 2022-blake3-aes-128-gcm Shadowsocks
# pair, with the CPU each process spent per gigabyte moved, then the time a new connection
# through each line takes to the first byte of an nginx's answer (median of 20). Each round
# prints Gb/s received by iperf3 and CPU seconds per GB of client and server; the summary gives,
# per case, the median over the rounds of JLS/TLS for Gb/s and for CPU seconds per GB (client and
# server together), and JLS/TLS for the first byte, against the goals: at least 0.95x the TLS
# pair's speed, CPU per GB at most 1.1x, first byte at most 1.2x. The machine's load is printed
# at the start and the end.
# Usage: bench/jls.sh [seconds per measurement] [rounds]
# Builds the optimised tree of bench/shadowsocks.sh (the same build directory).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/ss2022_yardstick.sh
source bench/ss2022_yardstick.sh
# shellcheck source=bench/jls_rows.sh
source bench/jls_rows.sh
require_tools openssl nginx
start_bench_beside_2022 "$@"
start_jls_rows
measure_all_beside_2022 "${jls_rows[@]}"
measure_jls_first_bytes
print_jls_summary
