#!/usr/bin/env bash
# Throughput of Shadowsocks client/server pairs on loopback, measured with iperf3 (1 and 4
# parallel streams, upload and download) in the same run, with the CPU each process used:
#   core -> core      the NerovikCore client (tunnel listener -> "ss" proxy) to a NerovikCore
#                     Shadowsocks listener, aes-128-gcm;
#   core -> core 2022 the same pair on 2022-blake3-aes-128-gcm (no Debian peer speaks it);
#   v2ray -> v2ray    a v2ray client (dokodemo-door -> shadowsocks) to a v2ray server, aes-128-gcm;
#   v2ray -> core     the same v2ray client setup to the NerovikCore listener, aes-128-gcm.
# Each row prints the figures and the ratios: core pair / v2ray pair, 2022 pair / v2ray pair,
# v2ray -> core / v2ray -> v2ray. The machine's load is printed at the start and the end; on a
# busy machine the figures are noisy, so run several rounds.
# Usage: bench/shadowsocks_pair.sh [seconds per measurement] [rounds]
# Builds the optimised tree of bench/shadowsocks.sh (the same build directory).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools iperf3 v2ray python3 ss
seconds="${1:-5}"
rounds="${2:-1}"
password=bench-secret
key2022=AAECAwQFBgcICQoLDA0ODw==
build_optimised_tree shadowsocks_core_driver

make_work_dir

iperf_port=$(free_port)
v2_server_port=$(free_port)
core_server_port=$(free_port)
core2022_server_port=$(free_port)
core_client_port=$(free_port)
core2022_client_port=$(free_port)
v2_client_port=$(free_port)
v2_to_core_port=$(free_port)

start_iperf_server "$iperf_port"

cat > "$work/v2server.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$v2_server_port,"protocol":"shadowsocks",
   "settings":{"method":"aes-128-gcm","password":"$password","network":"tcp"}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
start_v2ray v2server
v2_server_pid=$started_pid

# A v2ray client: dokodemo-door on `port` to iperf3 through the Shadowsocks server at `server`.
start_v2client() {
  local name=$1 port=$2 server=$3
  cat > "$work/$name.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$port,"protocol":"dokodemo-door",
   "settings":{"address":"127.0.0.1","port":$iperf_port,"network":"tcp"}}],
 "outbounds":[{"protocol":"shadowsocks","settings":{"servers":[
   {"address":"127.0.0.1","port":$server,"method":"aes-128-gcm","password":"$password"}]}}]}
JSON
  start_v2ray "$name"
}

# A core server: a Shadowsocks listener whose streams go DIRECT.
core_server() {
  local name=$1 port=$2 cipher=$3 secret=$4
  start_core_config "$name" "\"listeners\":[{\"name\":\"ss-in\",\"type\":\"shadowsocks\",
    \"listen\":\"127.0.0.1\",\"port\":$port,\"cipher\":\"$cipher\",\"password\":\"$secret\",
    \"udp\":false}],\"rule\":[\"MATCH,DIRECT\"]"
}

# A core client: a fixed-target tunnel listener to iperf3 through the "ss" proxy.
core_client() {
  local name=$1 port=$2 server=$3 cipher=$4 secret=$5
  start_core_config "$name" "\"proxies\":[{\"name\":\"ss\",\"type\":\"ss\",\"server\":\"127.0.0.1\",
    \"port\":$server,\"cipher\":\"$cipher\",\"password\":\"$secret\"}],
    \"tunnels\":[\"tcp,127.0.0.1:$port,127.0.0.1:$iperf_port,ss\"],\"rule\":[\"MATCH,ss\"]"
}

core_server core-server "$core_server_port" aes-128-gcm "$password"
core_server_pid=$started_pid
core_server core2022-server "$core2022_server_port" 2022-blake3-aes-128-gcm "$key2022"
core2022_server_pid=$started_pid
core_client core-client "$core_client_port" "$core_server_port" aes-128-gcm "$password"
core_client_pid=$started_pid
core_client core2022-client "$core2022_client_port" "$core2022_server_port" \
  2022-blake3-aes-128-gcm "$key2022"
core2022_client_pid=$started_pid
start_v2client v2client "$v2_client_port" "$v2_server_port"
v2_client_pid=$started_pid
start_v2client v2tocore "$v2_to_core_port" "$core_server_port"
v2_to_core_pid=$started_pid

for p in "$iperf_port" "$v2_server_port" "$core_server_port" "$core2022_server_port" \
  "$core_client_port" "$core2022_client_port" "$v2_client_port" "$v2_to_core_port"; do
  wait_port "$p"
done

echo "load at start: $(uptime)"
echo "Gb/s received by iperf3; cpu = client/server CPUs during the run"
printf '%-5s %-9s %-3s %18s %18s %18s %18s %9s %9s %9s\n' round direction n "core>core" \
  "core>core 2022" "v2ray>v2ray" "v2ray>core" "core/v2" "2022/v2" "v2>core/v2"
# One row: the four pairs.
measure_case() {
  measure_through "$core_client_pid" "$core_server_pid" "$core_client_port"
  core=$measured core_cpus=$cpus
  measure_through "$core2022_client_pid" "$core2022_server_pid" "$core2022_client_port"
  c2022=$measured c2022_cpus=$cpus
  measure_through "$v2_client_pid" "$v2_server_pid" "$v2_client_port"
  v2=$measured v2_cpus=$cpus
  measure_through "$v2_to_core_pid" "$core_server_pid" "$v2_to_core_port"
  v2core=$measured v2core_cpus=$cpus
  printf '%-5s %-9s %-3s %7s %10s %7s %10s %7s %10s %7s %10s %9s %9s %9s\n' "$round" \
    "$direction" "$streams" "$(gbit "$core")" "$core_cpus" "$(gbit "$c2022")" "$c2022_cpus" \
    "$(gbit "$v2")" "$v2_cpus" "$(gbit "$v2core")" "$v2core_cpus" "$(ratio "$core" "$v2")" \
    "$(ratio "$c2022" "$v2")" "$(ratio "$v2core" "$v2")"
}
for_each_case measure_case
echo "load at end: $(uptime)"
