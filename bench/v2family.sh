#!/usr/bin/env bash
# Throughput of VMess (aes-128-gcm on TCP) and VLESS (on TLS) on loopback, measured with iperf3
# (1 and 4 parallel streams, upload and download) in one run:
#   clients: the NerovikCore client (its tunnel listener -> the "vmess"/"vless" proxy) and a v2ray
#     client (dokodemo-door -> vmess/vless outbound), both to the same NerovikCore listener (so
#     the server never bounds one client and not the other); goal: the core 1.5 x v2ray on one
#     stream;
#   servers: a v2ray client to the NerovikCore listener and to v2ray's own inbound; goal: the
#     core ahead on 1 and 4 streams.
# Every line prints both figures, their ratio and the CPUs that the client and the server used
# during each measurement; the summary gives the median ratios. Both cores are started over
# their bridge by the Shadowsocks benchmark's driver (bench/shadowsocks/core_driver.cpp).
# The machine's load is printed at the start and the end: on a busy machine run several rounds.
# Usage: bench/v2family.sh [seconds per measurement] [rounds]
# NV_BENCH_CORE=<path>: measures that NerovikCore program instead of the one built here.
# NV_BENCH_CASES=<glob>: only the lines whose "compare proto direction streams" match it, e.g.
#   'client vmess * 1' (default: all).
# NV_BENCH_FINGERPRINT=<name>: the VLESS client of the core sends that "client-fingerprint".
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools iperf3 v2ray openssl python3 ss
seconds="${1:-5}"
rounds="${2:-1}"
uuid=5783a3e7-e373-51cd-8642-c83782b807c5
name=v2family.bench.test
build_optimised_tree shadowsocks_core_driver

make_work_dir

iperf_port=$(free_port)
# Servers: the core's listeners and v2ray's inbounds, one of each protocol.
declare -A port
for key in core-vmess core-vless v2-vmess v2-vless \
  tunnel-vmess tunnel-vless door-core-vmess door-core-vless door-v2-vmess door-v2-vless; do
  port[$key]=$(free_port)
done

make_self_signed_cert "$name"

start_iperf_server "$iperf_port"

# Certificates as PEM text for the core: paths must lie under its home directory.
python3 - "$work" "$uuid" "$name" "$iperf_port" "${port[core-vmess]}" "${port[core-vless]}" \
  "${port[v2-vmess]}" "${port[v2-vless]}" "${port[tunnel-vmess]}" "${port[tunnel-vless]}" \
  "${port[door-core-vmess]}" "${port[door-core-vless]}" "${port[door-v2-vmess]}" \
  "${port[door-v2-vless]}" "${NV_BENCH_FINGERPRINT:-}" <<'PY'
import json, sys
(work, uuid, name, iperf, core_vmess, core_vless, v2_vmess, v2_vless, tunnel_vmess, tunnel_vless,
 door_core_vmess, door_core_vless, door_v2_vmess, door_v2_vless, fingerprint) = sys.argv[1:]
cert, key = f"{work}/cert.pem", f"{work}/key.pem"
server = {"mode": "rule", "log-level": "warning", "ipv6": False,
          "listeners": [
              {"name": "vm", "type": "vmess", "listen": "127.0.0.1", "port": int(core_vmess),
               "users": [{"username": "bench", "uuid": uuid, "alterId": 0}]},
              {"name": "vl", "type": "vless", "listen": "127.0.0.1", "port": int(core_vless),
               "users": [{"username": "bench", "uuid": uuid}],
               "certificate": open(cert).read(), "private-key": open(key).read()}],
          "rule": ["MATCH,DIRECT"]}
client = {"mode": "rule", "log-level": "warning", "ipv6": False,
          "proxies": [
              {"name": "vm", "type": "vmess", "server": "127.0.0.1", "port": int(core_vmess),
               "uuid": uuid, "alterId": 0, "cipher": "aes-128-gcm"},
              {"name": "vl", "type": "vless", "server": "127.0.0.1", "port": int(core_vless),
               "uuid": uuid, "tls": True, "servername": name, "skip-cert-verify": True}],
          "tunnels": [f"tcp,127.0.0.1:{tunnel_vmess},127.0.0.1:{iperf},vm",
                      f"tcp,127.0.0.1:{tunnel_vless},127.0.0.1:{iperf},vl"],
          "rule": ["MATCH,DIRECT"]}
if fingerprint:
    client["proxies"][1]["client-fingerprint"] = fingerprint
json.dump(server, open(f"{work}/core-server.json", "w"))
json.dump(client, open(f"{work}/core-client.json", "w"))

tls_client = {"security": "tls", "tlsSettings": {"serverName": name, "allowInsecure": True}}
def vmess_out(tag, p):
    return {"tag": tag, "protocol": "vmess", "settings": {"vnext": [
        {"address": "127.0.0.1", "port": int(p),
         "users": [{"id": uuid, "alterId": 0, "security": "aes-128-gcm"}]}]},
        "streamSettings": {"network": "tcp"}}
def vless_out(tag, p):
    return {"tag": tag, "protocol": "vless", "settings": {"vnext": [
        {"address": "127.0.0.1", "port": int(p), "users": [{"id": uuid, "encryption": "none"}]}]},
        "streamSettings": dict(network="tcp", **tls_client)}
doors = {"core-vmess": (door_core_vmess, vmess_out, core_vmess),
         "core-vless": (door_core_vless, vless_out, core_vless),
         "v2-vmess": (door_v2_vmess, vmess_out, v2_vmess),
         "v2-vless": (door_v2_vless, vless_out, v2_vless)}
v2client = {"log": {"loglevel": "warning"},
            "inbounds": [{"tag": t, "listen": "127.0.0.1", "port": int(d),
                          "protocol": "dokodemo-door",
                          "settings": {"address": "127.0.0.1", "port": int(iperf),
                                       "network": "tcp"}} for t, (d, _, _) in doors.items()],
            "outbounds": [out(t, p) for t, (_, out, p) in doors.items()],
            "routing": {"rules": [{"type": "field", "inboundTag": [t], "outboundTag": t}
                                  for t in doors]}}
v2server = {"log": {"loglevel": "warning"},
            "inbounds": [
                {"listen": "127.0.0.1", "port": int(v2_vmess), "protocol": "vmess",
                 "settings": {"clients": [{"id": uuid, "alterId": 0}]},
                 "streamSettings": {"network": "tcp"}},
                {"listen": "127.0.0.1", "port": int(v2_vless), "protocol": "vless",
                 "settings": {"clients": [{"id": uuid}], "decryption": "none"},
                 "streamSettings": {"network": "tcp", "security": "tls", "tlsSettings": {
                     "certificates": [{"certificateFile": cert, "keyFile": key}]}}}],
            "outbounds": [{"protocol": "freedom"}]}
json.dump(v2client, open(f"{work}/v2-client.json", "w"))
json.dump(v2server, open(f"{work}/v2-server.json", "w"))
PY

start_v2ray v2-server
v2server_pid=$started_pid
start_v2ray v2-client
v2client_pid=$started_pid

start_core_driver core-server
coreserver_pid=$started_pid
start_core_driver core-client
coreclient_pid=$started_pid
for p in "$iperf_port" "${port[@]}"; do wait_port "$p"; done

# Whether the line "<compare> $proto $direction $streams" is one NV_BENCH_CASES asks for.
wanted() {
  # shellcheck disable=SC2053
  [[ "$1 $proto $direction $streams" == ${NV_BENCH_CASES:-*} ]]
}

echo "load at start: $(uptime)"
printf '%-6s %-8s %-7s %-10s %-8s %10s %10s %7s %13s %13s\n' round compare proto direction \
  streams core v2ray ratio "cpu core c/s" "cpu v2 c/s"
for round in $(seq "$rounds"); do
  for proto in vmess vless; do
    for direction in upload download; do
      reverse=""
      [ "$direction" = download ] && reverse="-R"
      for streams in 1 4; do
        wanted client && client=1 || client=""
        wanted server && server=1 || server=""
        [ -n "$client$server" ] || continue
        # Clients, both to the core's listener (v2ray's figure serves the server line too).
        if [ -n "$client" ]; then
          measure_through "$coreclient_pid" "$coreserver_pid" "${port[tunnel-$proto]}"
          core=$measured core_cpus=$cpus
        fi
        measure_through "$v2client_pid" "$coreserver_pid" "${port[door-core-$proto]}"
        v2=$measured v2_cpus=$cpus
        if [ -n "$client" ]; then
          printf '%-6s %-8s %-7s %-10s %-8s %5s Gb/s %5s Gb/s %7s %13s %13s\n' "$round" client \
            "$proto" "$direction" "$streams" "$(gbit "$core")" "$(gbit "$v2")" \
            "$(ratio "$core" "$v2")" "$core_cpus" "$v2_cpus"
          echo "client $proto $direction $streams $core $v2" >> "$work/results"
        fi
        [ -n "$server" ] || continue
        # Servers, both with the v2ray client (its figure to the core's listener is above).
        measure_through "$v2client_pid" "$v2server_pid" "${port[door-v2-$proto]}"
        v2server=$measured v2server_cpus=$cpus
        printf '%-6s %-8s %-7s %-10s %-8s %5s Gb/s %5s Gb/s %7s %13s %13s\n' "$round" server \
          "$proto" "$direction" "$streams" "$(gbit "$v2")" "$(gbit "$v2server")" \
          "$(ratio "$v2" "$v2server")" "$v2_cpus" "$v2server_cpus"
        echo "server $proto $direction $streams $v2 $v2server" >> "$work/results"
      done
    done
  done
done
echo "load at end: $(uptime)"

print_median_ratios '{0:<7} {1:<6} {2:<9} {3} stream(s)' \
  "median ratio of the core to v2ray over the rounds" \
  "(goals: client 1.5 on one stream; server above 1 on 1 and 4 streams):"
