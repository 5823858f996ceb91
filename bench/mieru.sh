#!/usr/bin/env bash
# Throughput of the NerovikCore mieru client/server pair on loopback (a "mieru" proxy entry over
# TCP to a mieru listener), measured with iperf3 (1 and 4 parallel streams, upload and download)
# in the same run beside the core's 2022-blake3-aes-128-gcm Shadowsocks pair, with the CPU each
# process spent per gigabyte moved. Each round prints Gb/s received by iperf3, CPU seconds per GB
# of the client and the server and the ratio mieru/2022 of both pairs; the summary gives, per
# case, the median over the rounds of the Gb/s ratio and of the ratio of CPU seconds per GB
# (client and server together), against the goals: one stream at least 0.7x the 2022 pair, CPU
# per GB at most 1.5x of it. The machine's load is printed at the start and the end.
# Usage: bench/mieru.sh [seconds per measurement] [rounds]
# Builds the optimised tree of bench/shadowsocks.sh (the same build directory).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/ss2022_yardstick.sh
source bench/ss2022_yardstick.sh
start_bench_beside_2022 "$@"

start_core_pair mieru '"type":"mieru","transport":"TCP","users":{"bench":"bench-password"}' \
  '"type":"mieru","transport":"TCP","username":"bench","password":"bench-password"'
measure_all_beside_2022 mieru

python3 - "$work/results" <<'PY'
import statistics, sys
cases = {}
for line in open(sys.argv[1]):
    direction, streams, _, speed, cpu = line.split()
    cases.setdefault((direction, streams), []).append((float(speed), float(cpu)))
print("median over the rounds, mieru/2022: Gb/s (goal on one stream: >= 0.7), "
      "CPU s/GB (goal: <= 1.5)")
verdict = lambda met: "met" if met else "NOT met"
for (direction, streams), rows in cases.items():
    speed = statistics.median(r[0] for r in rows)
    cpu = statistics.median(r[1] for r in rows)
    speed_goal = f" {verdict(speed >= 0.7)}" if streams == "1" else ""
    print(f"  {direction:<9} {streams} stream(s): Gb/s {speed:.2f}{speed_goal},"
          f" CPU s/GB {cpu:.2f} {verdict(cpu <= 1.5)}")
PY
