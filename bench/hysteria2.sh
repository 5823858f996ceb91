#!/usr/bin/env bash
# Hysteria2 against Shadowsocks over TCP on a lossy path, in one run. Two network namespaces are
# joined by two TUN devices and bench/hysteria2/lossy_relay.py, which drops LOSS % of the packets
# each way and holds each one DELAY/2 ms each way (DELAY ms round trip added; the kernel here has
# no netem), so TCP and UDP meet the same loss. The server namespace runs one NerovikCore with a
# Hysteria2 and a Shadowsocks listener (both DIRECT) and an iperf3 server; the client namespace
# runs one NerovikCore per proxy, each a fixed-target tunnel to that iperf3 server:
#   hy2 bbr     Hysteria2 with no rate set ("bbr");
#   hy2 brutal  Hysteria2 with "up" set to BRUTAL_MBPS (the fixed-rate Brutal sender);
#   ss reno     Shadowsocks aes-128-gcm over TCP with a loss-based sender (the kernel's reno:
#               cubic, the usual default, cannot be chosen on every kernel, this machine's among
#               them; under random loss both are bounded by the loss rate alike);
#   ss bbr      the same with the kernel's bbr (this machine's default). The sender is set per
#               namespace; the host's setting is left alone.
# Each round uploads through each tunnel for SECONDS (iperf3, one stream; the receiver's figure)
# and prints the goodputs, hy2/ss-reno for both Hysteria2 kinds (goal: at least 3), hy2 bbr over
# ss bbr, and Brutal's goodput over its set rate (goal: at least 0.9). Load average at start and
# end.
# Usage (as root): bench/hysteria2.sh [seconds] [rounds] [loss %] [delay ms] [brutal Mb/s]
# Builds the optimised tree of bench/shadowsocks.sh (the same build directory).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
# shellcheck source=bench/lossy_path.sh
source bench/lossy_path.sh
require_tools iperf3 python3 ip ss
[ "$(id -u)" = 0 ] || { echo "needs root (network namespaces, TUN devices)" >&2; exit 1; }
seconds="${1:-10}"
rounds="${2:-1}"
loss="${3:-2}"
delay="${4:-20}"
brutal_mbps="${5:-20}"
password=bench-secret
build_optimised_tree NerovikCore shadowsocks_core_driver

start_lossy_path "nvhy$$" 10.77.0.1 10.77.0.2 "$loss" "$delay"

iperf_port=5201
hy2_port=8443
ss_port=8388
ip netns exec "$server_ns" iperf3 -s -B 127.0.0.1 -p "$iperf_port" > "$work/iperf3.log" 2>&1 &
pids+=($!)
start_ns_core "$server_ns" server "\"listeners\":[
  {\"name\":\"hy2-in\",\"type\":\"hysteria2\",\"listen\":\"$server_ip\",\"port\":$hy2_port,
   \"users\":{\"bench\":\"$password\"},\"certificate\":\"\",\"private-key\":\"\"},
  {\"name\":\"ss-in\",\"type\":\"shadowsocks\",\"listen\":\"$server_ip\",\"port\":$ss_port,
   \"cipher\":\"aes-128-gcm\",\"password\":\"$password\",\"udp\":false}],
  \"rule\":[\"MATCH,DIRECT\"]"
wait_ns_port "$server_ns" "$iperf_port"
wait_ns_port "$server_ns" "$ss_port"
wait_ns_port "$server_ns" "$hy2_port" -u

# A client core: a tunnel on 127.0.0.1:<port> to the iperf3 server through one proxy.
client_core() {
  local name=$1 port=$2 proxy=$3
  start_ns_core "$client_ns" "$name" "\"proxies\":[$proxy],
    \"tunnels\":[\"tcp,127.0.0.1:$port,127.0.0.1:$iperf_port,p\"],\"rule\":[\"MATCH,p\"]"
  wait_ns_port "$client_ns" "$port"
}
client_core hy2-bbr 7001 "{\"name\":\"p\",\"type\":\"hysteria2\",\"server\":\"$server_ip\",
  \"port\":$hy2_port,\"password\":\"$password\",\"skip-cert-verify\":true}"
client_core hy2-brutal 7002 "{\"name\":\"p\",\"type\":\"hysteria2\",\"server\":\"$server_ip\",
  \"port\":$hy2_port,\"password\":\"$password\",\"skip-cert-verify\":true,
  \"up\":\"$brutal_mbps Mbps\"}"
client_core ss-tcp 7003 "{\"name\":\"p\",\"type\":\"ss\",\"server\":\"$server_ip\",
  \"port\":$ss_port,\"cipher\":\"aes-128-gcm\",\"password\":\"$password\"}"

# Goodput (bits per second the iperf3 server received) of one upload through a tunnel port.
upload_bps() {
  ip netns exec "$client_ns" iperf3 -c 127.0.0.1 -p "$1" -t "$seconds" -J |
    python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["end"]["sum_received"]["bits_per_second"]) if "sum_received" in d["end"] else sys.exit("iperf3: " + d.get("error", "no result"))'
}
mbit() { python3 -c "print(f'{$1/1e6:.2f}')"; }
ratio_of() { python3 -c "print(f'{($1)/($2):.2f}' if ($2) > 0 else 'n/a')"; }
# The TCP sender both namespaces give new sockets from now on.
tcp_sender() {
  for ns in "$client_ns" "$server_ns"; do
    ip netns exec "$ns" sysctl -qw net.ipv4.tcp_congestion_control="$1"
  done
}

echo "load at start: $(uptime)"
echo "path: $loss % loss each way, $delay ms round trip added; ${seconds} s uploads, 1 stream"
echo "Mb/s received by iperf3; Brutal set to $brutal_mbps Mb/s"
printf '%-5s %8s %10s %9s %7s %11s %13s %11s %11s\n' round "hy2 bbr" "hy2 brutal" "ss reno" \
  "ss bbr" "bbr/reno" "brutal/reno" "bbr/ss-bbr" "brutal/set"
for round in $(seq "$rounds"); do
  bbr=$(upload_bps 7001)
  brutal=$(upload_bps 7002)
  tcp_sender reno
  reno=$(upload_bps 7003)
  tcp_sender bbr
  tcp_bbr=$(upload_bps 7003)
  printf '%-5s %8s %10s %9s %7s %11s %13s %11s %11s\n' "$round" "$(mbit "$bbr")" \
    "$(mbit "$brutal")" "$(mbit "$reno")" "$(mbit "$tcp_bbr")" "$(ratio_of "$bbr" "$reno")" \
    "$(ratio_of "$brutal" "$reno")" "$(ratio_of "$bbr" "$tcp_bbr")" \
    "$(ratio_of "$brutal" "$brutal_mbps*1e6")"
done
echo "load at end: $(uptime)"
