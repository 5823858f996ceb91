#!/usr/bin/env bash
# Throughput through Shadowsocks (aes-256-gcm) dressed by a plug-in, to one ss-server per
# plug-in on loopback, measured with iperf3 (upload and download, 1 and 4 parallel streams) in
# the same run for:
#   the real NerovikCore (one tunnel listener per plug-in -> that plug-in's "ss" proxy), started
#     over its bridge by the Shadowsocks benchmark's driver (bench/shadowsocks/core_driver.cpp),
#   ss-tunnel (shadowsocks-libev) with the same plug-in's client to the same server.
# Plug-ins: simple-obfs http and tls (obfs-server / obfs-local), v2ray-plugin WebSocket and
# WebSocket over TLS (ss-v2ray-plugin on both ends), kcptun in mode "fast" (kcptun-server in
# front of ss-server, kcptun-client behind ss-tunnel), and "plain" Shadowsocks without a plug-in
# as the reference row: it separates what the plug-in layer costs from the rest of the path.
# Every round prints each figure, the core's ratio to ss-tunnel (goal: 1.5) and the CPUs of the
# server side's processes in both runs (ss-server, then its plug-in server or kcptun-server: a
# server at 1.00 bounds every client); the summary gives
# the median ratios per plug-in. The machine's load is printed at the start and the end: on a
# busy machine the figures are noisy, so run several rounds.
# Usage: bench/ss-plugins.sh [seconds per measurement] [rounds]
# NV_BENCH_CORE=<path>: measures that NerovikCore program instead of the one built here.
# NV_BENCH_BUILD=<tree>: an already configured tree with NV_BENCH=ON instead of the optimised one.
# NV_BENCH_PLUGINS="obfs-http kcptun ...": only these plug-ins.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools iperf3 ss-server ss-tunnel obfs-server obfs-local ss-v2ray-plugin kcptun-server \
  kcptun-client openssl python3 ss
seconds="${1:-5}"
rounds="${2:-3}"
cipher=aes-256-gcm
password=bench-secret
host=bench.example.com
plugins="${NV_BENCH_PLUGINS:-plain obfs-http obfs-tls websocket websocket-tls kcptun}"
build_optimised_tree shadowsocks_core_driver

make_work_dir

make_self_signed_cert "$host"

iperf_port=$(free_port)
start_iperf_server "$iperf_port"
tcp_ports=("$iperf_port")

# Starts in the background and remembers the process: <log name> <command...>.
run() {
  local log=$1
  shift
  "$@" > "$work/$log.log" 2>&1 &
  pids+=($!)
}

# Per plug-in: the server side, ss-tunnel with the plug-in's client, and the core's proxy entry
# (its "plugin" and "plugin-opts" keys) for the core's tunnel on `core_port[$p]`.
declare -A tunnel_port core_port proxy_json server_pids
for p in $plugins; do
  server=$(free_port) tunnel=$(free_port)
  tunnel_port[$p]=$tunnel core_port[$p]=$(free_port)
  tcp_ports+=("$tunnel" "${core_port[$p]}")
  ss_args=(-s 127.0.0.1 -k "$password" -m "$cipher")
  tunnel_args=(-s 127.0.0.1 -l "$tunnel" -b 127.0.0.1 -k "$password" -m "$cipher"
    -L "127.0.0.1:$iperf_port")
  case $p in
    plain)
      run "server-$p" ss-server "${ss_args[@]}" -p "$server"
      server_pids[$p]=$!
      run "tunnel-$p" ss-tunnel "${tunnel_args[@]}" -p "$server"
      plugin=""
      tcp_ports+=("$server")
      ;;
    obfs-http | obfs-tls)
      mode=${p#obfs-}
      run "server-$p" ss-server "${ss_args[@]}" -p "$server" --plugin obfs-server \
        --plugin-opts "obfs=$mode"
      server_pids[$p]=$!
      run "tunnel-$p" ss-tunnel "${tunnel_args[@]}" -p "$server" --plugin obfs-local \
        --plugin-opts "obfs=$mode;obfs-host=$host"
      plugin="\"plugin\":\"obfs\",\"plugin-opts\":{\"mode\":\"$mode\",\"host\":\"$host\"}"
      tcp_ports+=("$server")
      ;;
    websocket | websocket-tls)
      server_opts="server;host=$host;path=/ws" client_opts="host=$host;path=/ws" tls=""
      if [ "$p" = websocket-tls ]; then
        server_opts+=";tls;cert=$work/cert.pem;key=$work/key.pem"
        client_opts+=";tls;cert=$work/cert.pem"
        tls=",\"tls\":true,\"skip-cert-verify\":true"
      fi
      run "server-$p" ss-server "${ss_args[@]}" -p "$server" --plugin ss-v2ray-plugin \
        --plugin-opts "$server_opts"
      server_pids[$p]=$!
      run "tunnel-$p" ss-tunnel "${tunnel_args[@]}" -p "$server" --plugin ss-v2ray-plugin \
        --plugin-opts "$client_opts"
      plugin="\"plugin\":\"v2ray-plugin\",\"plugin-opts\":{\"mode\":\"websocket\",\"host\":\"$host\",\"path\":\"/ws\"$tls}"
      tcp_ports+=("$server")
      ;;
    kcptun)
      ss_port=$(free_port) kcp_client=$(free_port)
      run "server-$p" ss-server "${ss_args[@]}" -p "$ss_port"
      server_pids[$p]=$!
      run "kcptun-server" kcptun-server --listen "127.0.0.1:$server" --target "127.0.0.1:$ss_port" \
        --key "$password" --crypt aes --mode fast --quiet
      server_pids[$p]+=" $!"
      run "kcptun-client" kcptun-client --localaddr "127.0.0.1:$kcp_client" \
        --remoteaddr "127.0.0.1:$server" --key "$password" --crypt aes --mode fast --quiet
      run "tunnel-$p" ss-tunnel "${tunnel_args[@]}" -p "$kcp_client"
      plugin="\"plugin\":\"kcptun\",\"plugin-opts\":{\"key\":\"$password\",\"crypt\":\"aes\",\"mode\":\"fast\"}"
      tcp_ports+=("$ss_port" "$kcp_client")
      ;;
    *)
      echo "unknown plug-in $p" >&2
      exit 1
      ;;
  esac
  proxy_json[$p]="{\"name\":\"$p\",\"type\":\"ss\",\"server\":\"127.0.0.1\",\"port\":$server,\"cipher\":\"$cipher\",\"password\":\"$password\"${plugin:+,$plugin}}"
done

proxies="" tunnels=""
for p in $plugins; do
  proxies+="${proxies:+,}${proxy_json[$p]}"
  tunnels+="${tunnels:+,}\"tcp,127.0.0.1:${core_port[$p]},127.0.0.1:$iperf_port,$p\""
done
start_core_config core "\"proxies\":[$proxies],\"tunnels\":[$tunnels],\"rule\":[\"MATCH,DIRECT\"]"
for port in "${tcp_ports[@]}"; do
  wait_port "$port"
done

# The server side's processes of a plug-in: ss-server (and the plug-in server it started, or
# kcptun-server in front of it).
server_side() {
  local pid
  for pid in ${server_pids[$1]}; do
    echo "$pid"
    ps -o pid= --ppid "$pid"
  done
}

# CPU ticks the server side of a plug-in used so far, one figure per process.
server_ticks() {
  local pid
  for pid in $(server_side "$1"); do
    cpu_ticks "$pid"
  done | tr '\n' ' '
}

# The CPUs each server-side process used between two server_ticks readings over `secs`, as
# "a+b": a server at 1.00 bounds every client.
server_cpus() {
  python3 -c "import sys; a, b, t = sys.argv[1].split(), sys.argv[2].split(), $(getconf CLK_TCK) * float(sys.argv[3]); print('+'.join(f'{(int(y) - int(x)) / t:.2f}' for x, y in zip(a, b)))" "$1" "$2" "$3"
}

# One measurement with the server side's CPUs: <plug-in> <port> <streams> [-R]. Sets `measured`
# and `server_cpu`.
measure_server() {
  local p=$1 before after start end
  shift
  before=$(server_ticks "$p"); start=$(date +%s.%N)
  measured=$(figure "$@")
  after=$(server_ticks "$p"); end=$(date +%s.%N)
  server_cpu=$(server_cpus "$before" "$after" "$(python3 -c "print($end - $start)")")
}

# One iperf3 figure; a session the last run left (kcptun ends its streams lazily) can keep the
# iperf3 server busy for a moment, so a refused run is tried again.
figure() {
  local out
  for _ in $(seq 20); do
    out=$(iperf_bits_per_second "$@" 2>/dev/null) && { echo "$out"; return 0; }
    sleep 0.5
  done
  iperf_bits_per_second "$@"
}

echo "load at start: $(uptime)"
printf '%-6s %-14s %-10s %-8s %12s %12s %10s  %s\n' round plug-in direction streams core ss-tunnel \
  "vs ss-tun" "server CPUs (core / ss-tunnel runs)"
for round in $(seq "$rounds"); do
  for p in $plugins; do
    for direction in upload download; do
      reverse=""
      [ "$direction" = download ] && reverse="-R"
      for streams in 1 4; do
        measure_server "$p" "${core_port[$p]}" "$streams" "$reverse"
        core=$measured core_server=$server_cpu
        measure_server "$p" "${tunnel_port[$p]}" "$streams" "$reverse"
        tunnel=$measured
        printf '%-6s %-14s %-10s %-8s %7s Gb/s %7s Gb/s %10s  %s / %s\n' "$round" "$p" \
          "$direction" "$streams" "$(gbit "$core")" "$(gbit "$tunnel")" "$(ratio "$core" "$tunnel")" \
          "$core_server" "$server_cpu"
        echo "$p $direction $streams $core $tunnel" >> "$work/results"
      done
    done
  done
done
echo "load at end: $(uptime)"

python3 - "$work/results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    plugin, direction, streams, core, tunnel = line.split()
    rows.setdefault((plugin, direction, streams), []).append(float(core) / float(tunnel))
print("median ratio of the core to ss-tunnel over the rounds (goal 1.5; \"plain\" is the reference):")
for (plugin, direction, streams), values in rows.items():
    ratio = statistics.median(values)
    verdict = "" if plugin == "plain" or ratio >= 1.5 else "  below the goal"
    print(f"  {plugin:<14} {direction:<9} {streams} stream(s): {ratio:.2f}{verdict}")
PY
