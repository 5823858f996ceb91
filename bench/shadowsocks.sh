#!/usr/bin/env bash
# Throughput through Shadowsocks (aes-128-gcm) to one v2ray Shadowsocks server on loopback,
# measured with iperf3 (1 and 4 parallel streams, upload and download) in the same run for:
#   the real NerovikCore (its tunnel listener -> the "ss" proxy), started over its bridge by
#     bench/shadowsocks/shadowsocks_core_driver,
#   ss-tunnel (shadowsocks-libev), and a v2ray client (dokodemo-door -> shadowsocks).
# Every round measures the three side by side and prints each figure and the core's ratio to
# each peer; the summary gives the median ratios over the rounds. The machine's load is printed
# at the start and the end: on a busy machine the figures are noisy, so run several rounds.
# Each round also measures the server's own ceiling for one stream: an ideal client
# (bench/shadowsocks/server_ceiling.cpp) that seals its upload beforehand and reads its download
# without opening it, beside the core and the v2ray client moving the same bytes to a sink and
# from a source through the same server. A client cannot beat the ideal one, so the core's ratio
# to v2ray is bounded by the ideal client's.
# Usage: bench/shadowsocks.sh [seconds per measurement] [rounds]
# NV_BENCH_CORE=<path>: measures that NerovikCore program instead of the one built here.
# NV_BENCH_BASELINE=<path>: also measures that NerovikCore (a saved copy of an earlier build) in
# the same rounds and prints the core's ratio to it.
# NV_BENCH_CEILING_BYTES=<n>: bytes per ceiling measurement (default 2000000000; the ideal
# upload holds them all in memory, sealed).
# NV_BENCH_PERF=<file>: records a perf profile (call graphs) of the core over the whole run into
# <file> (`perf report -i <file>`).
# Builds an optimised tree of its own, with frame pointers so that the profile has call graphs
# (they cost the core a little; the peers' figures are unaffected). Warnings are not errors there:
# g++ 12 at -O3 reports false ones inside the standard library.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools iperf3 ss-tunnel v2ray python3 ss
seconds="${1:-5}"
rounds="${2:-3}"
cipher=aes-128-gcm
password=bench-secret
if [ -n "${NV_BENCH_PERF:-}" ]; then
  command -v perf >/dev/null || { echo "perf is missing: run tools/install-deps" >&2; exit 1; }
fi
build_optimised_tree shadowsocks_core_driver shadowsocks_server_ceiling
ceiling="$build/bench/shadowsocks/shadowsocks_server_ceiling"
ceiling_bytes="${NV_BENCH_CEILING_BYTES:-2000000000}"

make_work_dir_with_perf

iperf_port=$(free_port)
server_port=$(free_port)
tunnel_port=$(free_port)
v2client_port=$(free_port)
core_port=$(free_port)
sink_port=$(free_port)
source_port=$(free_port)
core_sink_port=$(free_port)
core_source_port=$(free_port)
v2_sink_port=$(free_port)
v2_source_port=$(free_port)

start_iperf_server "$iperf_port"
"$ceiling" sink "$sink_port" &
pids+=($!)
"$ceiling" source "$source_port" "$ceiling_bytes" &
pids+=($!)

cat > "$work/server.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$server_port,"protocol":"shadowsocks",
   "settings":{"method":"$cipher","password":"$password","network":"tcp"}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
start_v2ray server
server_pid=$started_pid

cat > "$work/client.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$v2client_port,"protocol":"dokodemo-door",
   "settings":{"address":"127.0.0.1","port":$iperf_port,"network":"tcp"}},
  {"listen":"127.0.0.1","port":$v2_sink_port,"protocol":"dokodemo-door",
   "settings":{"address":"127.0.0.1","port":$sink_port,"network":"tcp"}},
  {"listen":"127.0.0.1","port":$v2_source_port,"protocol":"dokodemo-door",
   "settings":{"address":"127.0.0.1","port":$source_port,"network":"tcp"}}],
 "outbounds":[{"protocol":"shadowsocks","settings":{"servers":[
   {"address":"127.0.0.1","port":$server_port,"method":"$cipher","password":"$password"}]}}]}
JSON
start_v2ray client
client_pid=$started_pid

ss-tunnel -s 127.0.0.1 -p "$server_port" -l "$tunnel_port" -b 127.0.0.1 -k "$password" \
  -m "$cipher" -L "127.0.0.1:$iperf_port" > "$work/ss-tunnel.log" 2>&1 &
pids+=($!)

# A core: a fixed-target tunnel listener on the given port whose connections go through the
# "ss" proxy (and more tunnels, given as "listen-port:target-port ..."); started_pid is the
# core's process id.
start_core() {
  local name=$1 port=$2 program=${3:-} extra=${4:-} tunnels
  tunnels="\"tcp,127.0.0.1:$port,127.0.0.1:$iperf_port,ss\""
  for pair in $extra; do
    tunnels+=",\"tcp,127.0.0.1:${pair%%:*},127.0.0.1:${pair##*:},ss\""
  done
  cat > "$work/$name.json" <<JSON
{"mode":"rule","log-level":"warning","ipv6":false,
 "proxies":[{"name":"ss","type":"ss","server":"127.0.0.1","port":$server_port,
   "cipher":"$cipher","password":"$password"}],
 "tunnels":[$tunnels],
 "rule":["MATCH,ss"]}
JSON
  start_core_driver "$name" "$program"
}

start_core core "$core_port" "${NV_BENCH_CORE:-}" \
  "$core_sink_port:$sink_port $core_source_port:$source_port"
core_pid=$started_pid
ports=("$iperf_port" "$server_port" "$v2client_port" "$tunnel_port" "$core_port" "$sink_port"
  "$source_port" "$core_sink_port" "$core_source_port" "$v2_sink_port" "$v2_source_port")
if [ -n "${NV_BENCH_BASELINE:-}" ]; then
  baseline_port=$(free_port)
  start_core baseline "$baseline_port" "$NV_BENCH_BASELINE"
  ports+=("$baseline_port")
fi
for p in "${ports[@]}"; do
  wait_port "$p"
done

record_perf_of "$core_pid"

echo "load at start: $(uptime)"
# The CPU columns show what limits a run: the CPUs the core and the v2ray server used during
# the core's run, and the v2ray client and server during the v2ray client's run.
printf '%-6s %-10s %-8s %12s %12s %12s %10s %10s %14s %14s' round direction streams "core" \
  "ss-tunnel" "v2ray" "vs ss-tun" "vs v2ray" "cpu core/srv" "cpu v2/srv"
[ -n "${NV_BENCH_BASELINE:-}" ] && printf ' %12s %10s' baseline "vs base"
echo
for round in $(seq "$rounds"); do
  for direction in upload download; do
    reverse=""
    [ "$direction" = download ] && reverse="-R"
    for streams in 1 4; do
      measure_through "$core_pid" "$server_pid" "$core_port"
      core=$measured core_cpus=$cpus
      tunnel=$(iperf_bits_per_second "$tunnel_port" "$streams" "$reverse")
      measure_through "$client_pid" "$server_pid" "$v2client_port"
      v2=$measured v2_cpus=$cpus
      base=0
      [ -n "${NV_BENCH_BASELINE:-}" ] && base=$(iperf_bits_per_second "$baseline_port" "$streams" "$reverse")
      printf '%-6s %-10s %-8s %7s Gb/s %7s Gb/s %7s Gb/s %10s %10s %14s %14s' "$round" \
        "$direction" "$streams" "$(gbit "$core")" "$(gbit "$tunnel")" "$(gbit "$v2")" \
        "$(ratio "$core" "$tunnel")" "$(ratio "$core" "$v2")" "$core_cpus" "$v2_cpus"
      [ "$base" != 0 ] && printf ' %7s Gb/s %10s' "$(gbit "$base")" "$(ratio "$core" "$base")"
      echo
      echo "$direction $streams $core $tunnel $v2 $base" >> "$work/results"
    done
  done
  # The ceiling rows: one stream of the same bytes each way through the ideal client, the
  # core and the v2ray client.
  up_ideal=$("$ceiling" sealed-send "$server_port" "$password" "$sink_port" "$ceiling_bytes")
  up_core=$("$ceiling" send "$core_sink_port" "$ceiling_bytes")
  up_v2=$("$ceiling" send "$v2_sink_port" "$ceiling_bytes")
  down_ideal=$("$ceiling" sealed-receive "$server_port" "$password" "$source_port")
  down_core=$("$ceiling" receive "$core_source_port")
  down_v2=$("$ceiling" receive "$v2_source_port")
  for direction in upload download; do
    if [ "$direction" = upload ]; then
      ideal=$up_ideal core=$up_core v2=$up_v2
    else
      ideal=$down_ideal core=$down_core v2=$down_v2
    fi
    printf '%-6s ceiling    %-9s ideal %7s Gb/s  core %7s Gb/s  v2ray %7s Gb/s  core/ideal %s  ideal/v2ray %s\n' \
      "$round" "$direction" "$(gbit "$ideal")" "$(gbit "$core")" "$(gbit "$v2")" \
      "$(ratio "$core" "$ideal")" "$(ratio "$ideal" "$v2")"
    echo "$direction $ideal $core $v2" >> "$work/ceiling"
  done
done
echo "load at end: $(uptime)"

python3 - "$work/results" "$work/ceiling" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    direction, streams, *figures = line.split()
    rows.setdefault((direction, streams), []).append([float(f) for f in figures])
print("median ratio of the core over the rounds:")
for (direction, streams), values in rows.items():
    vs_tunnel = statistics.median(c / t for c, t, _, _ in values)
    vs_v2ray = statistics.median(c / v for c, _, v, _ in values)
    text = f"  {direction:<9} {streams} stream(s): vs ss-tunnel {vs_tunnel:.2f}  vs v2ray {vs_v2ray:.2f}"
    if values[0][3] > 0:
        text += f"  vs baseline {statistics.median(c / b for c, _, _, b in values):.2f}"
    print(text)
ceiling = {}
for line in open(sys.argv[2]):
    direction, *figures = line.split()
    ceiling.setdefault(direction, []).append([float(f) for f in figures])
print("median ratios of one stream against the server's ceiling (the ideal client):")
for direction, values in ceiling.items():
    core_share = statistics.median(c / i for i, c, _ in values)
    v2_share = statistics.median(v / i for i, _, v in values)
    bound = statistics.median(i / v for i, _, v in values)
    print(f"  {direction:<9} core/ideal {core_share:.2f}  v2ray/ideal {v2_share:.2f}  "
          f"ideal/v2ray {bound:.2f} (the most any client reaches over v2ray)")
PY
