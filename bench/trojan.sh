#!/usr/bin/env bash
# Throughput through Trojan over TLS to one Debian `trojan` server on loopback, measured with
# iperf3 (1 and 4 parallel streams, upload and download) in the same run for:
#   the real NerovikCore (its tunnel listener -> the "trojan" proxy), started over its bridge by
#     the Shadowsocks benchmark's driver (bench/shadowsocks/core_driver.cpp), and
#   a v2ray client (dokodemo-door -> trojan outbound).
# Every round prints each figure, the core's ratio to v2ray (goal: 1.5 on one stream) and the
# CPUs the client and the server used during each run; the summary gives the median ratios.
# The machine's load is printed at the start and the end: on a busy machine run several rounds.
# Usage: bench/trojan.sh [seconds per measurement] [rounds]
# NV_BENCH_CORE=<path>: measures that NerovikCore program instead of the one built here.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools iperf3 trojan v2ray openssl python3 ss
seconds="${1:-5}"
rounds="${2:-3}"
password=bench-secret
name=trojan.bench.test
build_optimised_tree shadowsocks_core_driver

make_work_dir

iperf_port=$(free_port)
server_port=$(free_port)
v2client_port=$(free_port)
core_port=$(free_port)

make_self_signed_cert "$name"

start_iperf_server "$iperf_port"

cat > "$work/server.json" <<JSON
{"run_type":"server","local_addr":"127.0.0.1","local_port":$server_port,
 "remote_addr":"127.0.0.1","remote_port":$iperf_port,"password":["$password"],"log_level":2,
 "ssl":{"cert":"$work/cert.pem","key":"$work/key.pem","alpn":["http/1.1"]}}
JSON
trojan -c "$work/server.json" > "$work/server.log" 2>&1 &
pids+=($!)
server_pid=$!

cat > "$work/client.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$v2client_port,"protocol":"dokodemo-door",
   "settings":{"address":"127.0.0.1","port":$iperf_port,"network":"tcp"}}],
 "outbounds":[{"protocol":"trojan","settings":{"servers":[
   {"address":"127.0.0.1","port":$server_port,"password":"$password"}]},
   "streamSettings":{"network":"tcp","security":"tls",
     "tlsSettings":{"serverName":"$name","allowInsecure":true}}}]}
JSON
start_v2ray client
client_pid=$started_pid

cat > "$work/core.json" <<JSON
{"mode":"rule","log-level":"warning","ipv6":false,
 "proxies":[{"name":"tj","type":"trojan","server":"127.0.0.1","port":$server_port,
   "password":"$password","sni":"$name","skip-cert-verify":true}],
 "tunnels":["tcp,127.0.0.1:$core_port,127.0.0.1:$iperf_port,tj"],
 "rule":["MATCH,tj"]}
JSON
start_core_driver core
core_pid=$started_pid
for p in "$iperf_port" "$server_port" "$v2client_port" "$core_port"; do
  wait_port "$p"
done

echo "load at start: $(uptime)"
printf '%-6s %-10s %-8s %12s %12s %10s %14s %14s\n' round direction streams core v2ray \
  "vs v2ray" "cpu core/srv" "cpu v2/srv"
# One row: the core and the v2ray client through the same server.
measure_case() {
  measure_through "$core_pid" "$server_pid" "$core_port"
  core=$measured core_cpus=$cpus
  measure_through "$client_pid" "$server_pid" "$v2client_port"
  v2=$measured v2_cpus=$cpus
  printf '%-6s %-10s %-8s %7s Gb/s %7s Gb/s %10s %14s %14s\n' "$round" "$direction" \
    "$streams" "$(gbit "$core")" "$(gbit "$v2")" "$(ratio "$core" "$v2")" "$core_cpus" \
    "$v2_cpus"
  echo "$direction $streams $core $v2" >> "$work/results"
}
for_each_case measure_case
echo "load at end: $(uptime)"

print_median_ratios '{0:<9} {1} stream(s)' "median ratio of the core to v2ray over the rounds:"
