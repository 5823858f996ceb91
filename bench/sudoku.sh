#!/usr/bin/env bash
# Throughput of NerovikCore Sudoku client/server pairs on loopback, measured with iperf3 (1 and 4
# parallel streams, upload and download) in the same run beside the core's
# 2022-blake3-aes-128-gcm Shadowsocks pair, with the CPU each process spent per gigabyte moved.
# No other program speaks Sudoku, so the 2022 pair is the yardstick. Rows:
#   pure         the Sudoku codec both ways, padding 10-30 %
#   packed       the packed downlink, padding 10-30 %
#   packed-0     the packed downlink without padding
#   mux          the packed downlink, padding 10-30 %, every stream in one multiplexed session
#   2022         the Shadowsocks 2022 pair
# Each row prints Gb/s received by iperf3, CPU seconds per GB of the client and the server, and
# the ratio to the 2022 pair. Goal: one-stream download over the packed downlink at least 0.5x
# the 2022 pair. The machine's load is printed at the start and the end.
# Usage: bench/sudoku.sh [seconds per measurement] [rounds]
# Builds the optimised tree of bench/shadowsocks.sh (the same build directory).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools iperf3 python3 ss
seconds="${1:-5}"
rounds="${2:-1}"
key=bench-sudoku-key
key2022=AAECAwQFBgcICQoLDA0ODw==
build_optimised_tree shadowsocks_core_driver

make_work_dir

iperf_port=$(free_port)
start_iperf_server "$iperf_port"

# A Sudoku pair: <row> <extra settings shared by listener and proxy, as JSON members> [settings of
# the proxy only].
sudoku_pair() {
  local row=$1 extra=$2 proxy_extra=${3:+,$3} server_port client_port
  server_port=$(free_port)
  client_port=$(free_port)
  start_core_config "$row-server" "\"listeners\":[{\"name\":\"in\",\"type\":\"sudoku\",
    \"listen\":\"127.0.0.1\",\"port\":$server_port,\"key\":\"$key\",$extra}],
    \"rule\":[\"MATCH,DIRECT\"]"
  eval "${row//-/_}_server_pid=$started_pid"
  start_core_config "$row-client" "\"proxies\":[{\"name\":\"line\",\"type\":\"sudoku\",
    \"server\":\"127.0.0.1\",\"port\":$server_port,\"key\":\"$key\",$extra$proxy_extra}],
    \"tunnels\":[\"tcp,127.0.0.1:$client_port,127.0.0.1:$iperf_port,line\"],\"rule\":[\"MATCH,line\"]"
  eval "${row//-/_}_client_pid=$started_pid ${row//-/_}_port=$client_port"
  wait_port "$server_port"
  wait_port "$client_port"
}

sudoku_pair pure '"enable-pure-downlink":true,"padding-min":10,"padding-max":30'
sudoku_pair packed '"enable-pure-downlink":false,"padding-min":10,"padding-max":30'
sudoku_pair packed-0 '"enable-pure-downlink":false,"padding-min":0,"padding-max":0'
sudoku_pair mux '"enable-pure-downlink":false,"padding-min":10,"padding-max":30' '"multiplex":"on"'

ss_server_port=$(free_port)
ss_client_port=$(free_port)
start_core_config ss-server "\"listeners\":[{\"name\":\"ss-in\",\"type\":\"shadowsocks\",
  \"listen\":\"127.0.0.1\",\"port\":$ss_server_port,\"cipher\":\"2022-blake3-aes-128-gcm\",
  \"password\":\"$key2022\",\"udp\":false}],\"rule\":[\"MATCH,DIRECT\"]"
ss_server_pid=$started_pid
start_core_config ss-client "\"proxies\":[{\"name\":\"ss\",\"type\":\"ss\",\"server\":\"127.0.0.1\",
  \"port\":$ss_server_port,\"cipher\":\"2022-blake3-aes-128-gcm\",\"password\":\"$key2022\"}],
  \"tunnels\":[\"tcp,127.0.0.1:$ss_client_port,127.0.0.1:$iperf_port,ss\"],\"rule\":[\"MATCH,ss\"]"
ss_client_pid=$started_pid
wait_port "$ss_server_port"
wait_port "$ss_client_port"

# CPU seconds per GB of a measurement: <cpus "a/b" as measure_with_cpus gives> <bits per second>.
cpu_per_gb() {
  python3 -c "
a, b = '$1'.split('/'); gb = $2 * $seconds / 8e9
print(f'{float(a) * $seconds / gb:.1f}/{float(b) * $seconds / gb:.1f}' if gb > 0 else '-')"
}

echo "load at start: $(uptime)"
echo "Gb/s received by iperf3; s/GB = CPU seconds per GB moved, client/server"
printf '%-5s %-9s %-3s %-9s %8s %12s %10s\n' round direction n row "Gb/s" "s/GB" "/2022"
# One row per pair: the 2022 pair first, the yardstick of the others.
measure_case() {
  measure_through "$ss_client_pid" "$ss_server_pid" "$ss_client_port"
  base=$measured
  printf '%-5s %-9s %-3s %-9s %8s %12s %10s\n' "$round" "$direction" "$streams" 2022 \
    "$(gbit "$base")" "$(cpu_per_gb "$cpus" "$base")" 1.00
  for row in pure packed packed_0 mux; do
    client_pid="${row}_client_pid" server_pid="${row}_server_pid" port="${row}_port"
    measure_through "${!client_pid}" "${!server_pid}" "${!port}"
    printf '%-5s %-9s %-3s %-9s %8s %12s %10s\n' "$round" "$direction" "$streams" "$row" \
      "$(gbit "$measured")" "$(cpu_per_gb "$cpus" "$measured")" "$(ratio "$measured" "$base")"
  done
}
for_each_case measure_case
echo "load at end: $(uptime)"
