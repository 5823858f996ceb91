#!/usr/bin/env bash
# Resident memory of a large configuration, the core beside v2ray with the same proxies and
# rules: 5,000 Shadowsocks proxies (the core holds them in one select group) and 10,000 rules
# (half DOMAIN-SUFFIX, half IP-CIDR), traffic to the first proxy, a v2ray Shadowsocks server on
# loopback that forwards to an echo server. Measured per client: RSS once idle, then after a
# thousand connections (all open at once, 1 KiB echoed on each) have closed.
# Goals: the core's idle RSS at most 1.0x v2ray's; after the connections close, the core's RSS
# within 2 MB of its idle figure.
# Usage: bench/memory.sh [proxies] [rules] [connections] [rounds]
# Builds the optimised tree of bench/throughput_common.sh.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
proxies="${1:-5000}"
rules="${2:-10000}"
connections="${3:-1000}"
rounds="${4:-2}"
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools v2ray python3
build_optimised_tree shadowsocks_core_driver
make_work_dir
cipher=aes-128-gcm
password=memory-bench

echo_port=$(free_port)
python3 - "$echo_port" > "$work/echo.log" 2>&1 <<'PY' &
import asyncio, sys
async def echo(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    finally:
        writer.close()
async def main():
    server = await asyncio.start_server(echo, "127.0.0.1", int(sys.argv[1]), backlog=4096)
    await server.serve_forever()
asyncio.run(main())
PY
pids+=($!)

server_port=$(free_port)
cat > "$work/server.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$server_port,"protocol":"shadowsocks",
   "settings":{"method":"$cipher","password":"$password","network":"tcp"}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
start_v2ray server

core_port=$(free_port)
v2_port=$(free_port)
# The same proxies and rules for both: proxy 0 is the real server, the others name closed
# loopback ports and are never dialled.
python3 - "$work" "$proxies" "$rules" "$server_port" "$echo_port" "$core_port" "$v2_port" \
  "$cipher" "$password" <<'PY'
import json, sys
work, n, r, server, echo, core_port, v2_port, cipher, password = sys.argv[1:]
n, r = int(n), int(r)
def rule(i):
    return ("domain", f"site{i}.example.com") if i % 2 == 0 else \
        ("ip", f"10.{(i >> 8) & 255}.{i & 255}.0/24")
core = {"mode": "rule", "log-level": "warning", "ipv6": False,
        "proxies": [{"name": f"ss{i}", "type": "ss", "server": "127.0.0.1",
                     "port": int(server) if i == 0 else 1 + i % 1000,
                     "cipher": cipher, "password": password} for i in range(n)],
        "proxy-groups": [{"name": "all", "type": "select",
                          "proxies": [f"ss{i}" for i in range(n)]}],
        "tunnels": [f"tcp,127.0.0.1:{core_port},127.0.0.1:{echo},all"],
        "rule": [("DOMAIN-SUFFIX," + v if k == "domain" else "IP-CIDR," + v) + f",ss{i % n}"
                  for i in range(r) for k, v in [rule(i)]] + ["MATCH,all"]}
json.dump(core, open(f"{work}/core.json", "w"))
v2 = {"log": {"loglevel": "warning"},
      "inbounds": [{"listen": "127.0.0.1", "port": int(v2_port), "protocol": "dokodemo-door",
                    "settings": {"address": "127.0.0.1", "port": int(echo), "network": "tcp"}}],
      "outbounds": [{"tag": f"ss{i}", "protocol": "shadowsocks", "settings": {"servers": [
          {"address": "127.0.0.1", "port": int(server) if i == 0 else 1 + i % 1000,
           "method": cipher, "password": password}]}} for i in range(n)],
      "routing": {"rules": [{"type": "field", ("domain" if k == "domain" else "ip"):
                             [("domain:" + v) if k == "domain" else v], "outboundTag": f"ss{i % n}"}
                            for i in range(r) for k, v in [rule(i)]]}}
json.dump(v2, open(f"{work}/v2.json", "w"))
PY
start_core_driver core
core_pid=$started_pid
start_v2ray v2
v2_pid=$started_pid
wait_port "$core_port"
wait_port "$v2_port"

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# Opens <connections> connections to port <1> at once, echoes 1 KiB on each, closes them all;
# fails when an echo comes back short.
load() {
  python3 - "$1" "$connections" <<'PY'
import asyncio, sys
port, n = int(sys.argv[1]), int(sys.argv[2])
async def one(payload):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(payload)
    await writer.drain()
    got = await reader.readexactly(len(payload))
    return reader, writer, got == payload
async def main():
    payload = bytes(range(256)) * 4
    done = await asyncio.gather(*[one(payload) for _ in range(n)])
    for _, writer, _ in done:
        writer.close()
    bad = sum(1 for _, _, ok in done if not ok)
    if bad:
        sys.exit(f"{bad} echoes differed")
asyncio.run(main())
PY
}

mib() { echo "scale=1; $1 / 1024" | bc; }
echo "load at start: $(uptime)"
echo "$proxies proxies, $rules rules, $connections connections a round"
sleep 3
core_idle=$(rss_kib "$core_pid")
v2_idle=$(rss_kib "$v2_pid")
printf '%-6s %14s %14s %10s %18s %18s\n' round "core idle MiB" "v2ray idle MiB" "core/v2ray" \
  "core after MiB" "v2ray after MiB"
printf '%-6s %14s %14s %10s\n' idle "$(mib "$core_idle")" "$(mib "$v2_idle")" \
  "$(ratio "$core_idle" "$v2_idle")"
core_after=$core_idle
for round in $(seq "$rounds"); do
  load "$core_port"
  load "$v2_port"
  sleep 5
  core_after=$(rss_kib "$core_pid")
  v2_after=$(rss_kib "$v2_pid")
  printf '%-6s %14s %14s %10s %18s %18s\n' "$round" "" "" "" "$(mib "$core_after")" \
    "$(mib "$v2_after")"
done
echo "idle core / v2ray: $(ratio "$core_idle" "$v2_idle") (goal <= 1.0)"
echo "core after the connections closed - idle: $(mib $((core_after - core_idle))) MiB (goal <= 2)"
echo "load at end: $(uptime)"
