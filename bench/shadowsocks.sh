#!/usr/bin/env bash
# Throughput through Shadowsocks (aes-128-gcm) to one v2ray Shadowsocks server on loopback,
# measured with iperf3 (1 and 4 parallel streams, upload and download) in the same run for:
#   the engine's Shadowsocks outbound adapter (bench/shadowsocks/shadowsocks_forwarder),
#   ss-tunnel (shadowsocks-libev), and a v2ray client (dokodemo-door -> shadowsocks).
# Prints each figure and the engine's ratio to each peer.
# Usage: bench/shadowsocks.sh [seconds per measurement]
# Builds an optimised tree of its own (g++ 12 at -O2 reports false -Wrestrict and -Warray-bounds
# warnings in libstdc++ code, so those two are not errors here).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
for tool in iperf3 ss-tunnel v2ray python3 ss; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run tools/install-deps" >&2; exit 1; }
done
seconds="${1:-5}"
cipher=aes-128-gcm
password=bench-secret
build=build/bench-shadowsocks
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON -DNV_BUILD_APP=OFF \
  -DCMAKE_CXX_FLAGS="-Wno-error=restrict -Wno-error=array-bounds" >/dev/null
cmake --build "$build" -j "${NV_JOBS:-3}" --target shadowsocks_forwarder >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Waits for a listener without connecting to it: a connection through a forwarder would reach
# the iperf3 server as a stray test.
wait_port() {
  for _ in $(seq 100); do
    [ -n "$(ss -Hltn "sport = :$1")" ] && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

iperf_port=$(free_port)
server_port=$(free_port)
tunnel_port=$(free_port)
v2client_port=$(free_port)

iperf3 -s -p "$iperf_port" > "$work/iperf3.log" 2>&1 &
pids+=($!)

cat > "$work/server.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$server_port,"protocol":"shadowsocks",
   "settings":{"method":"$cipher","password":"$password","network":"tcp"}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
v2ray -config "$work/server.json" > "$work/server.log" 2>&1 &
pids+=($!)

cat > "$work/client.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$v2client_port,"protocol":"dokodemo-door",
   "settings":{"address":"127.0.0.1","port":$iperf_port,"network":"tcp"}}],
 "outbounds":[{"protocol":"shadowsocks","settings":{"servers":[
   {"address":"127.0.0.1","port":$server_port,"method":"$cipher","password":"$password"}]}}]}
JSON
v2ray -config "$work/client.json" > "$work/client.log" 2>&1 &
pids+=($!)

ss-tunnel -s 127.0.0.1 -p "$server_port" -l "$tunnel_port" -b 127.0.0.1 -k "$password" \
  -m "$cipher" -L "127.0.0.1:$iperf_port" > "$work/ss-tunnel.log" 2>&1 &
pids+=($!)

"$build/bench/shadowsocks/shadowsocks_forwarder" "$server_port" "$iperf_port" "$cipher" \
  "$password" > "$work/forwarder.out" 2> "$work/forwarder.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/forwarder.out" ] && break; sleep 0.05; done
engine_port=$(head -1 "$work/forwarder.out")

for p in "$iperf_port" "$server_port" "$v2client_port" "$tunnel_port" "$engine_port"; do
  wait_port "$p"
done

# Received bits per second of one iperf3 run through the given port.
measure() {
  local port=$1 streams=$2 reverse=$3
  iperf3 -c 127.0.0.1 -p "$port" -t "$seconds" -P "$streams" $reverse -J |
    python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["end"]["sum_received"]["bits_per_second"]) if "sum_received" in d["end"] else sys.exit("iperf3: " + d.get("error", "no result"))'
}

gbit() { python3 -c "print(f'{$1 / 1e9:.2f}')"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

printf '%-10s %-8s %12s %12s %12s %10s %10s\n' direction streams "engine" "ss-tunnel" \
  "v2ray" "vs ss-tun" "vs v2ray"
for direction in upload download; do
  reverse=""
  [ "$direction" = download ] && reverse="-R"
  for streams in 1 4; do
    engine=$(measure "$engine_port" "$streams" "$reverse")
    tunnel=$(measure "$tunnel_port" "$streams" "$reverse")
    v2=$(measure "$v2client_port" "$streams" "$reverse")
    printf '%-10s %-8s %9s Gb/s %7s Gb/s %7s Gb/s %10s %10s\n' "$direction" "$streams" \
      "$(gbit "$engine")" "$(gbit "$tunnel")" "$(gbit "$v2")" "$(ratio "$engine" "$tunnel")" \
      "$(ratio "$engine" "$v2")"
  done
done
