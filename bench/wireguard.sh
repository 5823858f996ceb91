#!/usr/bin/env bash
# WireGuard throughput and CPU cost of the real NerovikCore beside wireguard-go and the kernel as
# clients, in one run. Two network namespaces joined by a veth pair (TEST-NET addresses):
#   - server side (192.0.2.2): a wireguard-go peer on port 51820 (198.51.100.1/24) and this
#     engine's responder on a TUN device on port 51821 (203.0.113.1/24), one iperf3 -s for both;
#   - client side (192.0.2.1): the core with two "wireguard" lines, one per peer, and a tunnel
#     listener for each (iperf3 to 127.0.0.1 lands on the peer's iperf3 through the line);
#     wireguard-go as a client (a device holding 198.51.100.3 and 203.0.113.3, iperf3 straight to
#     the peer's address); the kernel's WireGuard the same way where `ip link add type wireguard`
#     works (skipped, saying why, where it does not).
# Each client is measured against each peer with 1 and 4 streams, upload and download. Printed
# per run: received Mbit/s, the client's CPU seconds per GB (the core's or wireguard-go's process;
# the kernel's work is not a process of its own: "-"), the peer's CPU seconds per GB; then the
# ratios core/wireguard-go of throughput and of CPU per GB.
# Goal: one stream >= 1.5 x wireguard-go's with our responder as the peer, at <= 2/3 of its CPU
# per GB.
# Usage: bench/wireguard.sh [seconds of each iperf3 run] [rounds]   (as root)
# NV_BENCH_PERF=<file>: `perf record -e cpu-clock -g` of the core through the whole run.
# NV_BENCH_CORE=<NerovikCore>: that core instead of the tree's (a build before a change).
# NV_BENCH_RESPONDER=<wireguard_bench_responder>: that responder instead of the tree's.
# NV_BENCH_CASES="<peer> <direction>": only the cases whose "peer direction" matches this
# extended regular expression (e.g. "ours upload"), for quick A/B runs.
# The core is the optimised tree's that the other throughput benches share (NV_BENCH_BUILD: see
# bench/throughput_common.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
PATH="$PATH:/usr/sbin"
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools ip iperf3 wireguard-go wg python3 ss
[ "$(id -u)" = 0 ] || { echo "bench/wireguard.sh needs root (namespaces, devices)" >&2; exit 1; }
seconds="${1:-5}"
rounds="${2:-2}"
build_optimised_tree shadowsocks_core_driver NerovikCore wireguard_bench_responder
driver="$build/bench/shadowsocks/shadowsocks_core_driver"
responder="${NV_BENCH_RESPONDER:-$build/bench/wireguard/wireguard_bench_responder}"

ns_cli="nvb-wgc-$$"
ns_srv="nvb-wgs-$$"
# Device names are unique per run: wireguard-go's sockets share /var/run/wireguard.
dev_go_srv="nvbwgs$$"
dev_ours="nvbwgr$$"
dev_cli="nvbwgc$$"
make_work_dir_with_perf
cleanup() {
  stop_perf
  remove_namespaces_and_work_dir "$ns_cli" "$ns_srv"
}
trap cleanup EXIT
in_cli() { ip netns exec "$ns_cli" "$@"; }
in_srv() { ip netns exec "$ns_srv" "$@"; }
hex_of() { python3 -c 'import base64,sys; print(base64.b64decode(sys.argv[1]).hex())' "$1"; }
# Waits until `wg show <device>` answers in the namespace (wireguard-go made its socket).
wait_wg() {
  for _ in $(seq 100); do
    ip netns exec "$1" wg show "$2" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "wireguard-go did not make $2" >&2
  exit 1
}

make_veth_namespaces "$ns_cli" "$ns_srv" 192.0.2.2

for who in go_srv ours_srv core sys; do
  (umask 077 && wg genkey > "$work/$who.key")
  wg pubkey < "$work/$who.key" > "$work/$who.pub"
done
key() { cat "$work/$1.key"; }
pub() { cat "$work/$1.pub"; }

# The wireguard-go peer: the core is 198.51.100.2, the system clients 198.51.100.3.
# Not through in_srv: a function run in the background is a subshell, and its pid is not the
# program's (whose CPU time is measured).
ip netns exec "$ns_srv" wireguard-go -f "$dev_go_srv" > "$work/go-srv.log" 2>&1 &
go_srv_pid=$!
pids+=("$go_srv_pid")
wait_wg "$ns_srv" "$dev_go_srv"
in_srv wg set "$dev_go_srv" listen-port 51820 private-key "$work/go_srv.key" \
  peer "$(pub core)" allowed-ips 198.51.100.2/32 peer "$(pub sys)" allowed-ips 198.51.100.3/32
in_srv ip addr add 198.51.100.1/24 dev "$dev_go_srv"
in_srv ip link set "$dev_go_srv" up

# Our responder: the core is 203.0.113.2, the system clients 203.0.113.3.
cat > "$work/responder.set" <<SET
private_key=$(hex_of "$(key ours_srv)")
public_key=$(hex_of "$(pub core)")
allowed_ip=203.0.113.2/32
public_key=$(hex_of "$(pub sys)")
allowed_ip=203.0.113.3/32
SET
ip netns exec "$ns_srv" "$responder" "$dev_ours" 51821 "$work/responder.set" > "$work/responder.out" \
  2> "$work/responder.log" &
ours_srv_pid=$!
pids+=("$ours_srv_pid")
wait_ready responder 100
in_srv ip addr add 203.0.113.1/24 dev "$dev_ours"
in_srv ip link set "$dev_ours" mtu 1420 up

# Not through in_srv either: the subshell's pid would be killed at the end, and the server left
# running outside its deleted namespace.
ip netns exec "$ns_srv" iperf3 -s -p 5201 > "$work/iperf3-server.log" 2>&1 &
pids+=($!)

# The core: a line and a tunnel listener per peer.
go_port=$(free_port)
ours_port=$(free_port)
cat > "$work/core.json" <<JSON
{"mode":"rule","log-level":"warning","ipv6":false,
 "proxies":[
  {"name":"wg-go","type":"wireguard","server":"192.0.2.2","port":51820,"ip":"198.51.100.2",
   "private-key":"$(key core)","public-key":"$(pub go_srv)","udp":true},
  {"name":"wg-ours","type":"wireguard","server":"192.0.2.2","port":51821,"ip":"203.0.113.2",
   "private-key":"$(key core)","public-key":"$(pub ours_srv)","udp":true}],
 "tunnels":["tcp,127.0.0.1:$go_port,198.51.100.1:5201,wg-go",
            "tcp,127.0.0.1:$ours_port,203.0.113.1:5201,wg-ours"],
 "rule":["MATCH,DIRECT"]}
JSON
mkdir "$work/core-home"
ip netns exec "$ns_cli" "$driver" "$work/core-home" "$work/core.json" ${NV_BENCH_CORE:+"$NV_BENCH_CORE"} \
  > "$work/core.out" 2> "$work/core.log" &
driver_pid=$!
pids+=("$driver_pid")
wait_for_core_driver core "$driver_pid"
core_pid=$started_pid

# The system clients, one at a time on the same addresses: "go" (wireguard-go) or "kernel".
sys_pid=
make_sys_client() {
  if [ "$1" = go ]; then
    ip netns exec "$ns_cli" wireguard-go -f "$dev_cli" > "$work/go-cli.log" 2>&1 &
    sys_pid=$!
    pids+=("$sys_pid")
    wait_wg "$ns_cli" "$dev_cli"
  else
    ip -n "$ns_cli" link add "$dev_cli" type wireguard 2>"$work/kernel.err" || return 1
    sys_pid=
  fi
  in_cli wg set "$dev_cli" private-key "$work/sys.key" \
    peer "$(pub go_srv)" endpoint 192.0.2.2:51820 allowed-ips 198.51.100.0/24 \
    peer "$(pub ours_srv)" endpoint 192.0.2.2:51821 allowed-ips 203.0.113.0/24
  in_cli ip addr add 198.51.100.3/24 dev "$dev_cli"
  in_cli ip addr add 203.0.113.3/24 dev "$dev_cli"
  in_cli ip link set "$dev_cli" mtu 1420 up
}
drop_sys_client() {
  in_cli ip link del "$dev_cli" 2>/dev/null || true
  if [ -n "$sys_pid" ]; then
    kill "$sys_pid" 2>/dev/null || true
    wait "$sys_pid" 2>/dev/null || true
  fi
  sys_pid=
}

kernel_ok=1
if ! make_sys_client kernel; then
  kernel_ok=0
  echo "kernel client: skipped ($(tr -d '\n' < "$work/kernel.err"))"
fi
drop_sys_client

record_perf_of "$core_pid" -e cpu-clock

cpu_ticks() { if [ -n "$1" ]; then awk '{print $14 + $15}' "/proc/$1/stat"; else echo 0; fi; }
# One iperf3 run from the client namespace: sets `bytes` (received) and `bps`, and `cpu_client`
# and `cpu_peer` to the CPU seconds per GB of the given processes ("-" for no process).
measure() {
  local client=$1 peer=$2 streams=$3 reverse=$4
  shift 4
  local c1 p1 c2 p2 out
  c1=$(cpu_ticks "$client")
  p1=$(cpu_ticks "$peer")
  out=$(in_cli iperf3 "$@" -t "$seconds" -P "$streams" ${reverse:+"$reverse"} -J | iperf_received)
  c2=$(cpu_ticks "$client")
  p2=$(cpu_ticks "$peer")
  read -r bytes bps <<<"$out"
  cpu_client=-
  [ -n "$client" ] && cpu_client=$(cpu_seconds_per_gb "$c1" "$c2" "$bytes")
  cpu_peer=$(cpu_seconds_per_gb "$p1" "$p2" "$bytes")
}

ratio() { python3 -c "a, b = '$1', '$2'; print(f'{float(a) / float(b):.2f}' if a != '-' and b != '-' and float(b) > 0 else '-')"; }

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-5s %-8s %-9s %-7s %-13s %-14s %-14s %-14s %-13s %-13s\n' round peer direction streams \
  "core Mbit/s" "wg-go Mbit/s" "kernel Mbit/s" "core/wg-go" "cpu/GB core" "cpu/GB wg-go"
for round in $(seq "$rounds"); do
  for peer in wg-go ours; do
    if [ "$peer" = wg-go ]; then
      port=$go_port target=198.51.100.1 peer_pid=$go_srv_pid
    else
      port=$ours_port target=203.0.113.1 peer_pid=$ours_srv_pid
    fi
    for direction in upload download; do
      reverse=""
      [ "$direction" = download ] && reverse="-R"
      [[ "$peer $direction" =~ ${NV_BENCH_CASES:-.} ]] || continue
      for streams in 1 4; do
        measure "$core_pid" "$peer_pid" "$streams" "$reverse" -c 127.0.0.1 -p "$port"
        core_bps=$bps core_cpu=$cpu_client core_peer_cpu=$cpu_peer
        make_sys_client go
        measure "$sys_pid" "$peer_pid" "$streams" "$reverse" -c "$target" -p 5201
        go_bps=$bps go_cpu=$cpu_client go_peer_cpu=$cpu_peer
        drop_sys_client
        kernel="-"
        if [ "$kernel_ok" = 1 ]; then
          make_sys_client kernel
          measure "" "$peer_pid" "$streams" "$reverse" -c "$target" -p 5201
          kernel=$(mbit "$bps")
          drop_sys_client
        fi
        printf '%-5s %-8s %-9s %-7s %-13s %-14s %-14s %-14s %-13s %-13s peer cpu/GB %s / %s\n' \
          "$round" "$peer" "$direction" "$streams" "$(mbit "$core_bps")" "$(mbit "$go_bps")" \
          "$kernel" "$(ratio "$core_bps" "$go_bps")" "$core_cpu" "$go_cpu" "$core_peer_cpu" \
          "$go_peer_cpu"
        echo "$peer $direction $streams $core_bps $go_bps $core_cpu $go_cpu" >> "$work/results"
      done
    done
  done
done

# Summary: per case, the range over the rounds of the throughput ratio and of the CPU/GB ratio.
echo "summary (ranges over $rounds rounds): core/wg-go throughput, core/wg-go CPU per GB"
python3 - "$work/results" <<'PY'
import sys
from collections import defaultdict
cases = defaultdict(list)
for line in open(sys.argv[1]):
    peer, direction, streams, core, go, core_cpu, go_cpu = line.split()
    cpu = float(core_cpu) / float(go_cpu) if float(go_cpu) > 0 else float('nan')
    cases[(peer, direction, streams)].append((float(core) / float(go), cpu))
for (peer, direction, streams), values in cases.items():
    t = [v[0] for v in values]
    c = [v[1] for v in values]
    print(f"  peer {peer:6} {direction:9} {streams} stream(s): throughput {min(t):.2f}-{max(t):.2f}, "
          f"CPU/GB {min(c):.2f}-{max(c):.2f}")
PY
echo "goal: with our responder as the peer, one stream >= 1.50 x wireguard-go's, CPU/GB <= 0.67 x"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
