#!/usr/bin/env bash
# Throughput of VMess (aes-128-gcm) over mKCP on loopback, measured with iperf3 (one stream,
# upload and download) in one run, for each mKCP setting (the defaults, and capacities 100/100),
# wire (no header and no seed, or the dtls header with a seed) and loss (0 % and 2 %, the loss
# made by tests/support/lossy_udp_relay.py in front of the server, both directions):
#   client: the NerovikCore client (its tunnel listener -> the "vmess" proxy with network kcp) and
#     a v2ray client (dokodemo-door -> vmess outbound on kcp), both to v2ray's kcp inbound (so the
#     server bounds both alike); goal: the core 1.0 x v2ray;
#   pair: the NerovikCore client to the NerovikCore listener ("mkcp-config") against the v2ray
#     client to v2ray's server; goals: 1.5 x at 0 %, 1.0 x at 2 %.
# Every line prints both figures, their ratio, and the CPU seconds per GB of data that the client
# and the server used (core/v2ray in the same role; goal: the core at most half of v2ray's). The
# machine's load is printed at the start and the end: on a busy machine run several rounds.
# Usage: bench/mkcp.sh [seconds per measurement] [rounds]
# NV_BENCH_CORE=<path>: measures that NerovikCore program instead of the one built here.
# NV_BENCH_CASES=<glob>: only the lines whose "compare settings wire loss direction" match it,
#   e.g. 'pair defaults none 0 *' (default: all).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools iperf3 v2ray python3 ss
seconds="${1:-5}"
rounds="${2:-1}"
uuid=3b6f0c2e-9d41-4a7e-8c5b-1f2a6d3e9b70
seed=bench-mkcp-seed
build_optimised_tree shadowsocks_core_driver

make_work_dir

iperf_port=$(free_port)
start_iperf_server "$iperf_port"

settings_list="defaults 100/100"
wires="none dtls+seed"
losses="0 2"
# Ports: every server (core and v2ray) per setting and wire; every client entry point (core
# tunnel to either server, v2ray door) per setting, wire and loss; a relay per client and loss 2.
declare -A port
key() { echo "${1//\//-}-$2"; }
for s in $settings_list; do
  for w in $wires; do
    k=$(key "$s" "$w")
    port[core-server-$k]=$(free_port)
    port[v2-server-$k]=$(free_port)
    for l in $losses; do
      port[tunnel-core-$k-$l]=$(free_port)
      port[tunnel-v2-$k-$l]=$(free_port)
      port[door-v2-$k-$l]=$(free_port)
      port[relay-core-core-$k-$l]=$(free_port)
      port[relay-core-v2-$k-$l]=$(free_port)
      port[relay-v2-v2-$k-$l]=$(free_port)
    done
  done
done
ports_json=$(for k in "${!port[@]}"; do echo "$k ${port[$k]}"; done)

python3 - "$work" "$uuid" "$seed" "$iperf_port" "$settings_list" "$wires" "$losses" \
  <<<"$ports_json" 3<&0 <<'PY'
import json, os, sys
work, uuid, seed, iperf, settings_list, wires, losses = sys.argv[1:]
port = {}
for line in os.fdopen(3):
    k, v = line.split()
    port[k] = int(v)
def key(s, w): return s.replace("/", "-") + "-" + w
def ours(s, w, dash):
    o = {}
    if w == "dtls+seed":
        o["header"], o["seed"] = "dtls", seed
    if s == "100/100":
        o["uplink" + dash + "capacity"] = o["downlink" + dash + "capacity"] = 100
    return o
def theirs(s, w):
    o = {"header": {"type": "dtls" if w == "dtls+seed" else "none"}}
    if w == "dtls+seed":
        o["seed"] = seed
    if s == "100/100":
        o["uplinkCapacity"] = o["downlinkCapacity"] = 100
    return {"network": "kcp", "kcpSettings": o}
listeners, proxies, tunnels = [], [], []
v2in, v2doors, v2outs, rules = [], [], [], []
for s in settings_list.split():
    for w in wires.split():
        k = key(s, w)
        listeners.append({"name": "k-" + k, "type": "vmess", "listen": "127.0.0.1",
                          "port": port["core-server-" + k],
                          "users": [{"username": "bench", "uuid": uuid, "alterId": 0}],
                          "mkcp-config": dict(enable=True, **ours(s, w, "-"))})
        v2in.append({"listen": "127.0.0.1", "port": port["v2-server-" + k], "protocol": "vmess",
                     "settings": {"clients": [{"id": uuid, "alterId": 0}]},
                     "streamSettings": theirs(s, w)})
        for l in losses.split():
            for target in ("core", "v2"):
                server = port[f"{target}-server-{k}"]
                if l != "0":
                    server = port[f"relay-core-{target}-{k}-{l}"]
                name = f"{target}-{k}-{l}"
                proxies.append({"name": name, "type": "vmess", "server": "127.0.0.1",
                                "port": server, "uuid": uuid, "alterId": 0,
                                "cipher": "aes-128-gcm", "network": "kcp",
                                "mkcp-opts": ours(s, w, "-")})
                tunnels.append(f"tcp,127.0.0.1:{port['tunnel-' + name]},127.0.0.1:{iperf},{name}")
            server = port["v2-server-" + k] if l == "0" else port[f"relay-v2-v2-{k}-{l}"]
            tag = f"{k}-{l}"
            v2doors.append({"tag": tag, "listen": "127.0.0.1", "port": port[f"door-v2-{k}-{l}"],
                            "protocol": "dokodemo-door",
                            "settings": {"address": "127.0.0.1", "port": int(iperf),
                                         "network": "tcp"}})
            v2outs.append({"tag": tag, "protocol": "vmess", "settings": {"vnext": [
                {"address": "127.0.0.1", "port": server,
                 "users": [{"id": uuid, "alterId": 0, "security": "aes-128-gcm"}]}]},
                "streamSettings": theirs(s, w)})
            rules.append({"type": "field", "inboundTag": [tag], "outboundTag": tag})
base = {"mode": "rule", "log-level": "warning", "ipv6": False, "rule": ["MATCH,DIRECT"]}
json.dump(dict(base, listeners=listeners), open(f"{work}/core-server.json", "w"))
json.dump(dict(base, proxies=proxies, tunnels=tunnels), open(f"{work}/core-client.json", "w"))
json.dump({"log": {"loglevel": "warning"}, "inbounds": v2in, "outbounds": [{"protocol": "freedom"}]},
          open(f"{work}/v2-server.json", "w"))
json.dump({"log": {"loglevel": "warning"}, "inbounds": v2doors, "outbounds": v2outs,
           "routing": {"rules": rules}}, open(f"{work}/v2-client.json", "w"))
PY

# The relays of the lossy cases: <client>-<server> relays to that server's port.
for s in $settings_list; do
  for w in $wires; do
    k=$(key "$s" "$w")
    for l in $losses; do
      [ "$l" = 0 ] && continue
      for pair in core-core core-v2 v2-v2; do
        python3 tests/support/lossy_udp_relay.py "${port[relay-$pair-$k-$l]}" \
          "${port[${pair#*-}-server-$k]}" "$l" 1 > "$work/relay-$pair-$k-$l.log" 2>&1 &
        pids+=($!)
      done
    done
  done
done

start_v2ray v2-server
v2server_pid=$started_pid
start_v2ray v2-client
v2client_pid=$started_pid
start_core_driver core-server
coreserver_pid=$started_pid
start_core_driver core-client
coreclient_pid=$started_pid
wait_port "$iperf_port"
for k in "${!port[@]}"; do
  case $k in
    tunnel-* | door-*) wait_port "${port[$k]}" ;;
  esac
done

# One iperf3 run through <port> with `reverse`, measuring the CPU of <client pid> and <server
# pid>: sets `bps` and `cpu` ("<client>/<server>" CPU seconds per GB).
measure_mkcp() {
  local client=$1 server=$2 p=$3 c1 c2 s1 s2 out bytes
  c1=$(cpu_ticks "$client"); s1=$(cpu_ticks "$server")
  out=$(iperf3 -c 127.0.0.1 -p "$p" -t "$seconds" -P 1 $reverse -J | iperf_received)
  c2=$(cpu_ticks "$client"); s2=$(cpu_ticks "$server")
  bytes=${out% *} bps=${out#* }
  cpu="$(cpu_seconds_per_gb "$c1" "$c2" "$bytes")/$(cpu_seconds_per_gb "$s1" "$s2" "$bytes")"
}

wanted() {
  # shellcheck disable=SC2053
  [[ "$1 $s $w $l $direction" == ${NV_BENCH_CASES:-*} ]]
}

line() {
  printf '%-5s %-6s %-8s %-9s %-4s %-9s %6s Mb/s %6s Mb/s %6s %13s %13s\n' "$@"
}

echo "load at start: $(uptime)"
line round compare settings wire loss direction core v2ray ratio "cpu-s/GB core" "cpu-s/GB v2"
for round in $(seq "$rounds"); do
  for s in $settings_list; do
    for w in $wires; do
      k=$(key "$s" "$w")
      for l in $losses; do
        for direction in upload download; do
          reverse=""
          [ "$direction" = download ] && reverse="-R"
          wanted client && client=1 || client=""
          wanted pair && pair=1 || pair=""
          [ -n "$client$pair" ] || continue
          measure_mkcp "$v2client_pid" "$v2server_pid" "${port[door-v2-$k-$l]}"
          v2=$bps v2cpu=$cpu
          if [ -n "$client" ]; then
            measure_mkcp "$coreclient_pid" "$v2server_pid" "${port[tunnel-v2-$k-$l]}"
            line "$round" client "$s" "$w" "$l%" "$direction" "$(mbit "$bps")" "$(mbit "$v2")" \
              "$(ratio "$bps" "$v2")" "$cpu" "$v2cpu"
            echo "client ${k} $l $direction $bps $v2" >> "$work/results"
          fi
          if [ -n "$pair" ]; then
            measure_mkcp "$coreclient_pid" "$coreserver_pid" "${port[tunnel-core-$k-$l]}"
            line "$round" pair "$s" "$w" "$l%" "$direction" "$(mbit "$bps")" "$(mbit "$v2")" \
              "$(ratio "$bps" "$v2")" "$cpu" "$v2cpu"
            echo "pair ${k} $l $direction $bps $v2" >> "$work/results"
          fi
        done
      done
    done
  done
done
echo "load at end: $(uptime)"

print_median_ratios '{0:<6} {1:<19} loss {2}% {3}' \
  "median ratio of the core to v2ray over the rounds" \
  "(goals: client 1.0; pair 1.5 at 0 %, 1.0 at 2 %):"
