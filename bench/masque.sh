#!/usr/bin/env bash
# MASQUE throughput of the real NerovikCore beside its own WireGuard outbound, in one run. Two
# network namespaces joined by a veth pair (TEST-NET addresses):
#   - server side (192.0.2.2): two CONNECT-IP servers (bench/masque/masque_bench_server, the
#     tests' server as a program), one per line, each on a TUN device of its own (10.77.0.1/24
#     for HTTP/3, 10.78.0.1/24 for HTTP/2); a wireguard-go peer on port 51820 (198.51.100.1/24);
#     one iperf3 -s for all three;
#   - client side (192.0.2.1): the core with the lines "masque-h3", "masque-h2" and "wg-go" and
#     a tunnel listener for each (iperf3 to 127.0.0.1 lands on the peer's iperf3 through it).
# Each line is measured with 1 and 4 streams, upload and download; printed per run: received
# Mbit/s of each line and the ratios MASQUE/WireGuard. Goal: MASQUE h3 and h2 >= 0.8 x the
# WireGuard outbound to wireguard-go.
# Usage: bench/masque.sh [seconds of each iperf3 run] [rounds]   (as root)
# The core is the optimised tree's that the other throughput benches share (NV_BENCH_BUILD: see
# bench/throughput_common.sh). NV_BENCH_CORE=<path>: measures that NerovikCore program instead
# (a saved copy of an earlier build, say).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
PATH="$PATH:/usr/sbin"
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools ip iperf3 wireguard-go wg openssl python3 ss
[ "$(id -u)" = 0 ] || { echo "bench/masque.sh needs root (namespaces, devices)" >&2; exit 1; }
seconds="${1:-5}"
rounds="${2:-1}"
build_optimised_tree shadowsocks_core_driver NerovikCore masque_bench_server
driver="$build/bench/shadowsocks/shadowsocks_core_driver"
server="$build/bench/masque/masque_bench_server"

ns_cli="nvb-mqc-$$"
ns_srv="nvb-mqs-$$"
dev_wg="nvbmqw$$"
dev_h3="nvbmq3$$"
dev_h2="nvbmq2$$"
make_work_dir
cleanup() {
  remove_namespaces_and_work_dir "$ns_cli" "$ns_srv"
}
trap cleanup EXIT
in_srv() { ip netns exec "$ns_srv" "$@"; }
in_cli() { ip netns exec "$ns_cli" "$@"; }

make_veth_namespaces "$ns_cli" "$ns_srv" 192.0.2.2

# The CONNECT-IP servers: <name> <device> <device address>; sets `h3_port`, `h2_port` and
# `server_key` from what the server printed. Not through in_srv: a function run in the
# background is a subshell, and its pid is not the program's.
start_masque_server() {
  local name=$1 dev=$2 address=$3 line
  ip netns exec "$ns_srv" "$server" "$dev" 192.0.2.2 > "$work/$name.out" 2> "$work/$name.log" &
  pids+=($!)
  wait_ready "$name" 100
  line=$(head -1 "$work/$name.out")
  h3_port=$(sed -E 's/.*h3=([0-9]+).*/\1/' <<<"$line")
  h2_port=$(sed -E 's/.*h2=([0-9]+).*/\1/' <<<"$line")
  server_key=$(sed -E 's/.*public-key=([^ ]+).*/\1/' <<<"$line")
  in_srv ip addr add "$address/24" dev "$dev"
  in_srv ip link set "$dev" up
}
start_masque_server mq3 "$dev_h3" 10.77.0.1
mq3_port=$h3_port mq3_key=$server_key
start_masque_server mq2 "$dev_h2" 10.78.0.1
mq2_port=$h2_port mq2_key=$server_key

# wireguard-go as the WireGuard peer; the core is 198.51.100.2.
for who in go_srv core; do
  (umask 077 && wg genkey > "$work/$who.key")
  wg pubkey < "$work/$who.key" > "$work/$who.pub"
done
ip netns exec "$ns_srv" wireguard-go -f "$dev_wg" > "$work/go-srv.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  in_srv wg show "$dev_wg" >/dev/null 2>&1 && break
  sleep 0.05
done
in_srv wg set "$dev_wg" listen-port 51820 private-key "$work/go_srv.key" \
  peer "$(cat "$work/core.pub")" allowed-ips 198.51.100.2/32
in_srv ip addr add 198.51.100.1/24 dev "$dev_wg"
in_srv ip link set "$dev_wg" up

ip netns exec "$ns_srv" iperf3 -s -p 5201 > "$work/iperf3-server.log" 2>&1 &
pids+=($!)

# The MASQUE client key: P-256, SEC 1 DER in base64.
client_key=$(openssl ecparam -name prime256v1 -genkey -noout -outform DER | base64 -w0)
h3_in=$(free_port)
h2_in=$(free_port)
wg_in=$(free_port)
cat > "$work/core.json" <<JSON
{"mode":"rule","log-level":"warning","ipv6":false,
 "proxies":[
  {"name":"masque-h3","type":"masque","server":"192.0.2.2","port":$mq3_port,"network":"h3",
   "ip":"10.77.0.2","private-key":"$client_key","public-key":"$mq3_key","sni":"masque.test",
   "udp":true},
  {"name":"masque-h2","type":"masque","server":"192.0.2.2","port":$mq2_port,"network":"h2",
   "ip":"10.78.0.2","private-key":"$client_key","public-key":"$mq2_key","sni":"masque.test",
   "udp":true},
  {"name":"wg-go","type":"wireguard","server":"192.0.2.2","port":51820,"ip":"198.51.100.2",
   "private-key":"$(cat "$work/core.key")","public-key":"$(cat "$work/go_srv.pub")","udp":true}],
 "tunnels":["tcp,127.0.0.1:$h3_in,10.77.0.1:5201,masque-h3",
            "tcp,127.0.0.1:$h2_in,10.78.0.1:5201,masque-h2",
            "tcp,127.0.0.1:$wg_in,198.51.100.1:5201,wg-go"],
 "rule":["MATCH,DIRECT"]}
JSON
mkdir "$work/core-home"
ip netns exec "$ns_cli" "$driver" "$work/core-home" "$work/core.json" \
  ${NV_BENCH_CORE:+"$NV_BENCH_CORE"} > "$work/core.out" 2> "$work/core.log" &
driver_pid=$!
pids+=("$driver_pid")
wait_for_core_driver core "$driver_pid"

# Received bits per second of one iperf3 run through the tunnel listener <port>.
bps_through() {
  local port=$1 streams=$2 reverse=$3
  in_cli iperf3 -c 127.0.0.1 -p "$port" -t "$seconds" -P "$streams" ${reverse:+"$reverse"} -J |
    iperf_received | cut -d' ' -f2
}

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-5s %-9s %-7s %13s %13s %13s %9s %9s\n' round direction streams "h3 Mbit/s" \
  "h2 Mbit/s" "wg Mbit/s" "h3/wg" "h2/wg"
for round in $(seq "$rounds"); do
  for direction in upload download; do
    reverse=""
    [ "$direction" = download ] && reverse="-R"
    for streams in 1 4; do
      h3=$(bps_through "$h3_in" "$streams" "$reverse")
      h2=$(bps_through "$h2_in" "$streams" "$reverse")
      wg=$(bps_through "$wg_in" "$streams" "$reverse")
      printf '%-5s %-9s %-7s %13s %13s %13s %9s %9s\n' "$round" "$direction" "$streams" \
        "$(mbit "$h3")" "$(mbit "$h2")" "$(mbit "$wg")" "$(ratio "$h3" "$wg")" "$(ratio "$h2" "$wg")"
      echo "h3 $direction $streams $h3 $wg" >> "$work/results"
      echo "h2 $direction $streams $h2 $wg" >> "$work/results"
    done
  done
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
print_median_ratios '{0} {1:<9} {2} stream(s)' \
  "median ratios MASQUE / WireGuard outbound over the rounds (goal >= 0.8):"
