#!/usr/bin/env bash
# ShadowQUIC against Hysteria2 on a lossy path, in one run. Two network namespaces are joined by
# two TUN devices and bench/hysteria2/lossy_relay.py, which drops LOSS % of the packets each way
# and holds each one DELAY/2 ms each way. The server namespace runs one NerovikCore with a
# pair of ShadowQUIC and a pair of Hysteria2 listeners (all DIRECT; one of each with "up" and
# "down" at BRUTAL_MBPS, so that Brutal may be negotiated, one without) and an iperf3 server; the
# client namespace runs one NerovikCore per line, each a fixed-target tunnel to that iperf3
# server through its listener:
#   sq bbr, hy2 bbr        no rate set on either side: BBR;
#   sq brutal, hy2 brutal  "up" and "down" at BRUTAL_MBPS on both sides: the Brutal sender.
# Each round uploads and downloads through each tunnel for SECONDS (iperf3, one stream, the
# receiver's figure) and prints the goodputs, ShadowQUIC over Hysteria2 for both kinds (goal: at
# least 0.9), and the client cores' CPU seconds per GB with its ratio (goal: at most 1.1). Run it
# with loss 0 and with loss 2 for the two paths. Load average at start and end.
# Then, on loopback outside the namespaces, the JLS rows of bench/jls_rows.sh: the core's Trojan
# pair over JLS against its Trojan pair over TLS, one stream each way for SECONDS, MB/s and CPU
# seconds per GB of client and server, the time to the first byte, and the ratios (goals: JLS at
# least 0.95x the speed, CPU per GB at most 1.1x, first byte at most 1.2x).
# Usage (as root): bench/shadowquic.sh [seconds] [rounds] [loss %] [delay ms] [brutal Mb/s]
# Builds the optimised tree of bench/shadowsocks.sh (the same build directory).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
# shellcheck source=bench/lossy_path.sh
source bench/lossy_path.sh
# shellcheck source=bench/jls_rows.sh
source bench/jls_rows.sh
require_tools iperf3 python3 ip ss openssl nginx
[ "$(id -u)" = 0 ] || { echo "needs root (network namespaces, TUN devices)" >&2; exit 1; }
seconds="${1:-10}"
rounds="${2:-1}"
loss="${3:-2}"
delay="${4:-20}"
brutal_mbps="${5:-20}"
password=bench-secret
build_optimised_tree NerovikCore shadowsocks_core_driver

start_lossy_path "nvsq$$" 10.78.0.1 10.78.0.2 "$loss" "$delay"

iperf_port=5201
sq_port=8443 sq_brutal_port=8444
hy2_port=9443 hy2_brutal_port=9444
rate="\"up\":\"$brutal_mbps Mbps\",\"down\":\"$brutal_mbps Mbps\""
ip netns exec "$server_ns" iperf3 -s -B 127.0.0.1 -p "$iperf_port" > "$work/iperf3.log" 2>&1 &
pids+=($!)
sq_in() {
  echo "{\"name\":\"$1\",\"type\":\"shadowquic\",\"listen\":\"$server_ip\",\"port\":$2,
   \"users\":[{\"username\":\"bench\",\"password\":\"$password\"}],
   \"jls-upstream\":{\"addr\":\"127.0.0.1:443\",\"sni\":\"bench.test\"}$3}"
}
hy2_in() {
  echo "{\"name\":\"$1\",\"type\":\"hysteria2\",\"listen\":\"$server_ip\",\"port\":$2,
   \"users\":{\"bench\":\"$password\"},\"certificate\":\"\",\"private-key\":\"\"$3}"
}
start_ns_core "$server_ns" server "\"listeners\":[$(sq_in sq-in $sq_port ""),
  $(sq_in sq-brutal-in $sq_brutal_port ",$rate"), $(hy2_in hy2-in $hy2_port ""),
  $(hy2_in hy2-brutal-in $hy2_brutal_port ",$rate")], \"rule\":[\"MATCH,DIRECT\"]"
wait_ns_port "$server_ns" "$iperf_port"
for port in $sq_port $sq_brutal_port $hy2_port $hy2_brutal_port; do
  wait_ns_port "$server_ns" "$port" -u
done

# A client core: a tunnel on 127.0.0.1:<port> to the iperf3 server through one proxy; records
# its process in `core_of_<name>`.
declare -A core_of
client_core() {
  local name=$1 port=$2 proxy=$3
  start_ns_core "$client_ns" "$name" "\"proxies\":[$proxy],
    \"tunnels\":[\"tcp,127.0.0.1:$port,127.0.0.1:$iperf_port,p\"],\"rule\":[\"MATCH,p\"]"
  core_of[$name]=$core_pid
  wait_ns_port "$client_ns" "$port"
}
sq_line() {
  echo "\"name\":\"p\",\"type\":\"shadowquic\",\"server\":\"$server_ip\",\"port\":$1,
  \"sni\":\"bench.test\",\"username\":\"bench\",\"password\":\"$password\""
}
hy2_line() {
  echo "\"name\":\"p\",\"type\":\"hysteria2\",\"server\":\"$server_ip\",\"port\":$1,
  \"password\":\"$password\",\"skip-cert-verify\":true"
}
client_core sq-bbr 7001 "{$(sq_line $sq_port),\"congestion-controller\":\"bbr\"}"
client_core sq-brutal 7002 "{$(sq_line $sq_brutal_port),$rate}"
client_core hy2-bbr 7003 "{$(hy2_line $hy2_port)}"
client_core hy2-brutal 7004 "{$(hy2_line $hy2_brutal_port),$rate}"

# CPU ticks of a driver and the core it runs.
core_ticks() {
  local total=0 p
  for p in "$1" $(pgrep -P "$1"); do
    total=$((total + $(cpu_ticks "$p")))
  done
  echo "$total"
}

# One transfer through a tunnel port, "<bits per second> <CPU s/GB of its client core>":
# <name> <port> [-R for a download].
transfer() {
  local pid=${core_of[$1]} before after report
  before=$(core_ticks "$pid")
  report=$(ip netns exec "$client_ns" iperf3 -c 127.0.0.1 -p "$2" -t "$seconds" ${3:-} -J |
    iperf_received)
  after=$(core_ticks "$pid")
  set -- $report
  echo "$2 $(cpu_seconds_per_gb "$before" "$after" "$1")"
}
mb() { python3 -c "print(f'{$1/8e6:.2f}')"; }
ratio_of() { python3 -c "print(f'{($1)/($2):.2f}' if ($2) > 0 else 'n/a')"; }

echo "load at start: $(uptime)"
echo "path: $loss % loss each way, $delay ms round trip added; ${seconds} s transfers, 1 stream"
echo "MB/s received by iperf3, client core CPU s/GB; Brutal at $brutal_mbps Mb/s"
printf '%-5s %-8s %-7s %10s %10s %7s %9s %9s %7s\n' round dir kind "sq MB/s" "hy2 MB/s" ratio \
  "sq s/GB" "hy2 s/GB" ratio
for round in $(seq "$rounds"); do
  for dir in upload download; do
    reverse=""
    [ "$dir" = download ] && reverse="-R"
    for kind in bbr brutal; do
      read -r sq_bps sq_cpu <<< "$(transfer "sq-$kind" "$([ $kind = bbr ] && echo 7001 || echo 7002)" $reverse)"
      read -r hy_bps hy_cpu <<< "$(transfer "hy2-$kind" "$([ $kind = bbr ] && echo 7003 || echo 7004)" $reverse)"
      printf '%-5s %-8s %-7s %10s %10s %7s %9s %9s %7s\n' "$round" "$dir" "$kind" \
        "$(mb "$sq_bps")" "$(mb "$hy_bps")" "$(ratio_of "$sq_bps" "$hy_bps")" "$sq_cpu" "$hy_cpu" \
        "$(ratio_of "$sq_cpu" "$hy_cpu")"
    done
  done
done
echo "load at end: $(uptime)"

echo "JLS rows on loopback, ${seconds} s transfers"
iperf_port=$(free_port)
start_iperf_server "$iperf_port" iperf3-loopback
start_jls_rows
measure_jls_rows_one_stream
measure_jls_first_bytes
print_jls_summary
