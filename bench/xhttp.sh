#!/usr/bin/env bash
# Throughput of VLESS over XHTTP (HTTP/2 with TLS) on one stream, upload and download, in each
# mode, beside VLESS over gRPC in the same run: no Debian peer speaks XHTTP, so both ends are
# NerovikCore (a server core with two VLESS listeners, one XHTTP and one gRPC, and a client core
# whose tunnels each use one proxy), measured with iperf3 to a server on loopback. Both cores are
# started over their bridge by the Shadowsocks benchmark's driver
# (bench/shadowsocks/core_driver.cpp).
# Goals: stream-one and stream-up at least 0.8 of gRPC; packet-up downloads as well, its uploads
# at least 80 % of their design cap (one 1 MB post every 30 ms, about 266 Mb/s).
# Usage: bench/xhttp.sh [seconds per measurement] [rounds]
# NV_BENCH_CORE=<path>: measures that NerovikCore program instead of the one built here.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools iperf3 openssl python3 ss
seconds="${1:-5}"
rounds="${2:-3}"
uuid=27a1a4a0-7f4b-4f2e-9b55-3b1c2a0e6d10
name=xhttp.bench.test
build_optimised_tree shadowsocks_core_driver

make_work_dir

iperf_port=$(free_port)
xhttp_port=$(free_port)
grpc_port=$(free_port)
declare -A tunnel_port
for kind in stream-one stream-up packet-up grpc; do tunnel_port[$kind]=$(free_port); done

make_self_signed_cert "$name"

start_iperf_server "$iperf_port"

# Certificates as PEM text: paths must lie under the core's home directory.
python3 - "$work" "$uuid" "$xhttp_port" "$grpc_port" "$iperf_port" "$name" \
  "${tunnel_port[stream-one]}" "${tunnel_port[stream-up]}" "${tunnel_port[packet-up]}" \
  "${tunnel_port[grpc]}" <<'PY'
import json, sys
work, uuid, xhttp, grpc, iperf, name, one, up, packet, grpc_tunnel = sys.argv[1:]
cert = open(f"{work}/cert.pem").read()
key = open(f"{work}/key.pem").read()
def listener(n, port, extra):
    entry = {"name": n, "type": "vless", "listen": "127.0.0.1", "port": int(port),
             "users": [{"username": "bench", "uuid": uuid}], "certificate": cert,
             "private-key": key}
    entry.update(extra)
    return entry
server = {"mode": "rule", "log-level": "warning", "ipv6": False,
          "listeners": [listener("xh", xhttp, {"xhttp-config": {"path": "/xh"}}),
                        listener("gr", grpc, {"grpc-service-name": "bench"})],
          "rule": ["MATCH,DIRECT"]}
def proxy(n, port, extra):
    entry = {"name": n, "type": "vless", "server": "127.0.0.1", "port": int(port), "uuid": uuid,
             "tls": True, "servername": name, "skip-cert-verify": True}
    entry.update(extra)
    return entry
client = {"mode": "rule", "log-level": "warning", "ipv6": False,
          "proxies": [proxy(m, xhttp, {"network": "xhttp", "xhttp-opts": {"path": "/xh", "mode": m}})
                      for m in ("stream-one", "stream-up", "packet-up")] +
                     [proxy("grpc", grpc, {"network": "grpc",
                                           "grpc-opts": {"grpc-service-name": "bench"}})],
          "tunnels": [f"tcp,127.0.0.1:{p},127.0.0.1:{iperf},{n}" for n, p in
                      (("stream-one", one), ("stream-up", up), ("packet-up", packet),
                       ("grpc", grpc_tunnel))],
          "rule": ["MATCH,DIRECT"]}
json.dump(server, open(f"{work}/server.json", "w"))
json.dump(client, open(f"{work}/client.json", "w"))
PY

start_core_driver server
start_core_driver client
for p in "$iperf_port" "$xhttp_port" "$grpc_port" "${tunnel_port[@]}"; do wait_port "$p"; done


echo "load at start: $(uptime)"
printf '%-6s %-10s %-11s %10s %10s %9s\n' round direction mode xhttp grpc "vs grpc"
for round in $(seq "$rounds"); do
  for direction in upload download; do
    reverse=""
    [ "$direction" = download ] && reverse="-R"
    grpc=$(iperf_bits_per_second "${tunnel_port[grpc]}" 1 "$reverse")
    for mode in stream-one stream-up packet-up; do
      got=$(iperf_bits_per_second "${tunnel_port[$mode]}" 1 "$reverse")
      printf '%-6s %-10s %-11s %5s Mb/s %5s Mb/s %9s\n' "$round" "$direction" "$mode" \
        "$(mbit "$got")" "$(mbit "$grpc")" "$(ratio "$got" "$grpc")"
      echo "$direction $mode $got $grpc" >> "$work/results"
    done
  done
done
echo "load at end: $(uptime)"

python3 - "$work/results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    direction, mode, got, grpc = line.split()
    rows.setdefault((direction, mode), []).append((float(got), float(grpc)))
cap = 1e6 * 8 / 0.030  # one 1 MB post every 30 ms
print("median over the rounds (goal: 0.8 of gRPC; packet-up uploads 0.8 of their cap):")
for (direction, mode), values in rows.items():
    r = statistics.median(g / c for g, c in values)
    line = f"  {direction:<9} {mode:<11} {r:.2f} of gRPC"
    if mode == "packet-up" and direction == "upload":
        line += f", {statistics.median(g for g, _ in values) / cap:.2f} of the cap"
    print(line)
PY
