#!/usr/bin/env bash
# The real NerovikCore's TUN device against its own SOCKS port and the bare link, in one run:
# two network namespaces joined by a veth pair (TEST-NET addresses), iperf3 -s on 192.0.2.10 in
# one, the core (mode direct, auto-route, auto-detect-interface) and the iperf3 clients in the
# other. Each path is measured with 1 and 4 streams:
#   - tun:   iperf3 to 192.0.2.10, routed into the device, out DIRECT bound to the veth;
#   - socks: the same iperf3 through the core's mixed port with proxychains4, same DIRECT out;
#   - veth:  iperf3 bound to the veth, past the device (the physical limit of the setup).
# The tun path is measured twice: with the device's defaults and with "gso" on (segmentation
# and checksum offload, TCP packets of up to 64 KiB between the kernel and the stack).
# Each figure is the better of `rounds` runs. Prints each figure, the ratios tun/socks and
# tun/veth, and the core's CPU seconds per GB of each path; the goal is tun >= 0.8 x socks.
# Usage: bench/tun.sh [seconds of each iperf3 run] [rounds]   (as root)
# The core is the optimised tree's that the other throughput benches share (NV_BENCH_BUILD: see
# bench/throughput_common.sh); NV_BENCH_CORE=<program> runs another NerovikCore through it (an
# older build, for an A/B comparison). NV_BENCH_PERF=<file> records the core's profile (perf -g)
# during the four-stream runs through the device with its defaults.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
PATH="$PATH:/usr/sbin"
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools ip iperf3 proxychains4 python3 bc
[ "$(id -u)" = 0 ] || { echo "bench/tun.sh needs root (namespaces, a TUN device)" >&2; exit 1; }
seconds="${1:-5}"
rounds="${2:-2}"
build_optimised_tree shadowsocks_core_driver NerovikCore
driver="$build/bench/shadowsocks/shadowsocks_core_driver"

ns_core="nvb-tunc-$$"
ns_srv="nvb-tuns-$$"
make_work_dir_with_perf
cleanup() {
  stop_perf
  remove_namespaces_and_work_dir "$ns_core" "$ns_srv"
}
trap cleanup EXIT
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

make_veth_namespaces "$ns_core" "$ns_srv" 192.0.2.10
ip -n "$ns_core" route add default via 192.0.2.10 dev bv0
in_core() { ip netns exec "$ns_core" "$@"; }

ip netns exec "$ns_srv" iperf3 -s -B 192.0.2.10 -p 5201 > "$work/iperf3-server.log" 2>&1 &
pids+=($!)

mixed=17890
core_pid=
# Starts the core with the TUN device, "gso" as given ($1: true or false).
start_core() {
  cat > "$work/core.json" <<JSON
{"mixed-port":$mixed,"mode":"direct","log-level":"warning","ipv6":false,
 "tun":{"enable":true,"device":"nvbench0","stack":"mips","auto-route":true,"gso":$1,
        "auto-detect-interface":true,"dns-hijack":[]}}
JSON
  rm -rf "$work/core-home"
  mkdir "$work/core-home"
  : > "$work/core.out"
  # Not through in_core: a function run in the background is a subshell, and its pid is not
  # the core's.
  ip netns exec "$ns_core" "$driver" "$work/core-home" "$work/core.json" \
    ${NV_BENCH_CORE:+"$NV_BENCH_CORE"} > "$work/core.out" 2> "$work/core.log" &
  core_pid=$!
  pids+=("$core_pid")
  wait_ready core 200
  core_child=$(ps -o pid= --ppid "$core_pid" | tr -d ' ')
}
stop_core() {
  kill "$core_pid" 2>/dev/null || true
  wait "$core_pid" 2>/dev/null || true
  # The device goes with the core; wait until it is gone before the next one takes its name.
  for _ in $(seq 100); do
    in_core ip link show nvbench0 >/dev/null 2>&1 || break
    sleep 0.05
  done
}

cat > "$work/proxychains.conf" <<CONF
strict_chain
quiet_mode
[ProxyList]
socks5 127.0.0.1 $mixed
CONF

# Bits per second received by the server and the core's CPU seconds per GB received, of the
# best of `rounds` runs.
measure() {
  local best=0 best_cpu=0 streams="$1"
  shift
  for _ in $(seq "$rounds"); do
    local before after received
    before=$(cpu_ticks "$core_child")
    received=$(in_core "$@" iperf3 -c 192.0.2.10 -p 5201 -t "$seconds" -P "$streams" -J "${extra[@]}" |
      iperf_received)
    after=$(cpu_ticks "$core_child")
    read -r bytes bps <<<"$received"
    if [ "$bps" -gt "$best" ]; then
      best=$bps
      best_cpu=$(cpu_seconds_per_gb "$before" "$after" "$bytes")
    fi
  done
  # Without the device iperf3 takes the veth directly, and its figure would pass for the tun's.
  in_core ip link show nvbench0 >/dev/null 2>&1 ||
    { echo "the core's TUN device is gone (did the core exit?)" >&2; exit 1; }
  echo "$best $best_cpu"
}

declare -A tun tun_gso socks veth
start_core false
for streams in 1 4; do
  extra=()
  if [ "$streams" = 4 ]; then record_perf_of "$core_child"; fi
  tun[$streams]=$(measure "$streams")
  stop_perf
  perf_pid=""
  socks[$streams]=$(measure "$streams" proxychains4 -q -f "$work/proxychains.conf")
  extra=(--bind-dev bv0)
  veth[$streams]=$(measure "$streams")
done
stop_core
start_core true
for streams in 1 4; do
  extra=()
  tun_gso[$streams]=$(measure "$streams")
done
stop_core

mbit() { printf '%.0f' "$(bc -l <<<"$1/1000000")"; }
ratio() { printf '%.2f' "$(bc -l <<<"$1/$2")"; }
for streams in 1 4; do
  read -r t t_cpu <<<"${tun[$streams]}"
  read -r g g_cpu <<<"${tun_gso[$streams]}"
  read -r s s_cpu <<<"${socks[$streams]}"
  read -r v _ <<<"${veth[$streams]}"
  printf 'streams %d: tun %s Mbit/s, tun gso %s Mbit/s, socks %s Mbit/s, veth %s Mbit/s; ' \
    "$streams" "$(mbit "$t")" "$(mbit "$g")" "$(mbit "$s")" "$(mbit "$v")"
  printf 'tun/socks %s, tun gso/socks %s, tun/veth %s, tun gso/veth %s; ' \
    "$(ratio "$t" "$s")" "$(ratio "$g" "$s")" "$(ratio "$t" "$v")" "$(ratio "$g" "$v")"
  printf 'core CPU s/GB: tun %s, tun gso %s, socks %s\n' "$t_cpu" "$g_cpu" "$s_cpu"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
