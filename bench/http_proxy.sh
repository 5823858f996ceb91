#!/usr/bin/env bash
# The real NerovikCore's mixed port (mode direct, started over its bridge by the driver of
# bench/shadowsocks) against v2ray's HTTP inbound (-> freedom) and tinyproxy, all in front of one
# nginx on loopback, in one run:
#   - a 1 GiB download by plain proxy GET (the listener streams the response body) and by
#     CONNECT, with curl: the better of `rounds` runs of each;
#   - new connections per second, with wrk and with ab: each request goes on a new connection
#     (the proxies close after each answer, as no "Proxy-Connection: keep-alive" is sent).
# The rate of new connections moves with whatever else the machine runs, so the proxies are
# pinned to one set of CPUs (NV_BENCH_PROXY_CPUS, default 0-3) and the clients and nginx to
# another (NV_BENCH_CLIENT_CPUS, default 4-7; all CPUs for both on a machine with fewer than
# 8); each round measures every proxy NV_BENCH_CPS_PASSES times (default 3), the proxies taking
# turns pass by pass. A ratio is the median of the ratios of the core's pass to the peer's pass
# next to it, printed with their spread (lowest-highest); each proxy's own rate is the median
# of its passes, printed with the CPU time it used per request (steadier than the rate on a
# busy machine). The load is printed at the start and the end.
# Usage: bench/http_proxy.sh [seconds of each wrk or ab pass] [rounds]
# NV_BENCH_PERF=<file>: records a perf profile (call graphs) of the core over the downloads and
# the new connections into <file> (`perf report -i <file>`).
# NV_BENCH_CORE=<path>: measures that NerovikCore program (a saved copy of an earlier build, say)
# instead of the one built here.
# Builds the release preset's NerovikCore and its driver (see tools/bench).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
PATH="$PATH:/usr/sbin"
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools nginx wrk ab curl v2ray tinyproxy python3 ss bc taskset
seconds="${1:-5}"
rounds="${2:-2}"
passes="${NV_BENCH_CPS_PASSES:-3}"
# Machines with fewer than eight CPUs share all of them between the proxies and the clients.
if [ "$(nproc)" -ge 8 ]; then split_cpus=("0-3" "4-7"); else split_cpus=("0-$(($(nproc) - 1))" "0-$(($(nproc) - 1))"); fi
proxy_cpus="${NV_BENCH_PROXY_CPUS:-${split_cpus[0]}}"
client_cpus="${NV_BENCH_CLIENT_CPUS:-${split_cpus[1]}}"
cmake --preset release >/dev/null
cmake --build --preset release -j "${NV_JOBS:-3}" --target shadowsocks_core_driver \
  >/tmp/nv-bench-http-proxy-build.log 2>&1 ||
  { tail -30 /tmp/nv-bench-http-proxy-build.log >&2; exit 1; }
driver=build/release/bench/shadowsocks/shadowsocks_core_driver

make_work_dir_with_perf
# What this shell starts from here on (nginx, curl, wrk, ab) runs on the clients' CPUs; the
# proxies are started on theirs.
taskset -p -c "$client_cpus" $$ >/dev/null

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); proxies on CPUs $proxy_cpus, clients on $client_cpus"

web=$(free_port)
mixed=$(free_port)
v2=$(free_port)
tiny=$(free_port)
mkdir -p "$work/www"
head -c 100 /dev/zero > "$work/www/small"
truncate -s 1G "$work/www/1g"
start_nginx "$web" 2

cat > "$work/core.json" <<JSON
{"mixed-port":$mixed,"mode":"direct","log-level":"warning","ipv6":false}
JSON
mkdir "$work/core-home"
taskset -c "$proxy_cpus" "$driver" "$work/core-home" "$work/core.json" ${NV_BENCH_CORE:+"$NV_BENCH_CORE"} \
  > "$work/core.out" 2> "$work/core.log" &
pids+=($!)
driver_pid=$!
wait_for_core_driver core "$driver_pid"
core_pid=$started_pid

cat > "$work/v2ray.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$v2,"protocol":"http","settings":{}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
taskset -c "$proxy_cpus" v2ray -config "$work/v2ray.json" > "$work/v2ray.log" 2>&1 &
pids+=($!)
v2ray_pid=$!

cat > "$work/tinyproxy.conf" <<CONF
Port $tiny
Listen 127.0.0.1
Timeout 60
MaxClients 1024
Allow 127.0.0.1
LogLevel Critical
DisableViaHeader Yes
ConnectPort $web
PidFile "$work/tinyproxy.pid"
CONF
taskset -c "$proxy_cpus" tinyproxy -d -c "$work/tinyproxy.conf" > "$work/tinyproxy.log" 2>&1 &
pids+=($!)
tinyproxy_pid=$!

for port in "$web" "$mixed" "$v2" "$tiny"; do wait_port "$port" 100; done
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$web/small" && break; sleep 0.1; done
# The first read of the (sparse) file fills the page cache; no proxy is to pay for it.
curl -s -o /dev/null "http://127.0.0.1:$web/1g"

if [ -n "${NV_BENCH_PERF:-}" ]; then
  perf record -g -o "$NV_BENCH_PERF" -p "$core_pid" 2>/dev/null &
  perf_pid=$!
fi

download() {  # proxy port, extra curl options
  curl -s -o /dev/null -w '%{speed_download}' --max-time 120 "${@:2}" -x "http://127.0.0.1:$1" \
    "http://127.0.0.1:$web/1g"
}
# wrk speaks to the proxy: the request line carries the absolute URL and the Host header names
# the origin. Without "Proxy-Connection: keep-alive" every proxy closes after its answer, and
# wrk opens a new connection for the next request. ab speaks HTTP/1.0 to a proxy (-X), which
# closes after each answer too.
cat > "$work/proxy.lua" <<LUA
wrk.path = "http://127.0.0.1:$web/small"
wrk.headers["Host"] = "127.0.0.1:$web"
LUA
declare -A port=([core]=$mixed [v2ray]=$v2 [tinyproxy]=$tiny)
declare -A proxy_pid=([core]=$core_pid [v2ray]=$v2ray_pid [tinyproxy]=$tinyproxy_pid)
# Each pass prints "<requests per second> <requests>".
wrk_pass() {  # name
  wrk -t 2 -c 32 -d "${seconds}s" -s "$work/proxy.lua" "http://127.0.0.1:${port[$1]}" |
    tee -a "$work/wrk-$1.log" |
    awk '/requests in/ {n = $1} /Requests\/sec/ {r = $2} END {print r, n}'
}
ab_pass() {  # name
  ab -q -r -c 32 -t "$seconds" -n 100000000 -X "127.0.0.1:${port[$1]}" \
    "http://127.0.0.1:$web/small" 2>&1 | tee -a "$work/ab-$1.log" |
    awk '/Complete requests/ {n = $3} /Requests per second/ {r = $4} END {print r, n}'
}
best() { echo "$1 $2" | awk '{print ($1 > $2) ? $1 : $2}'; }

declare -A get connect
for name in core v2ray tinyproxy; do get[$name]=0; connect[$name]=0; done
# One line per pass in "$work/cps": <tool> <pass> <proxy> <new connections per second>
# <requests> <CPU ticks of the proxy>.
pass=0
for _ in $(seq "$rounds"); do
  for name in core v2ray tinyproxy; do
    get[$name]=$(best "${get[$name]}" "$(download "${port[$name]}")")
    connect[$name]=$(best "${connect[$name]}" "$(download "${port[$name]}" -p)")
  done
  for _ in $(seq "$passes"); do
    pass=$((pass + 1))
    for tool in wrk ab; do
      for name in core tinyproxy v2ray; do
        before=$(cpu_ticks "${proxy_pid[$name]}")
        measured=$("${tool}_pass" "$name")
        echo "$tool $pass $name $measured $(($(cpu_ticks "${proxy_pid[$name]}") - before))" \
          >> "$work/cps"
      done
    done
  done
done

mib() { echo "$1 / 1048576" | bc -l; }
ratio() { echo "$1 / $2" | bc -l; }
printf '%-26s %10s %10s %10s   %-14s %-14s\n' "" core v2ray tinyproxy "core/v2ray" "core/tinyproxy"
printf '%-26s %10.1f %10.1f %10.1f   %-14.2f %-14.2f\n' "1 GiB plain GET MiB/s" \
  "$(mib "${get[core]}")" "$(mib "${get[v2ray]}")" "$(mib "${get[tinyproxy]}")" \
  "$(ratio "${get[core]}" "${get[v2ray]}")" "$(ratio "${get[core]}" "${get[tinyproxy]}")"
printf '%-26s %10.1f %10.1f %10.1f   %-14.2f %-14.2f\n' "1 GiB CONNECT MiB/s" \
  "$(mib "${connect[core]}")" "$(mib "${connect[v2ray]}")" "$(mib "${connect[tinyproxy]}")" \
  "$(ratio "${connect[core]}" "${connect[v2ray]}")" \
  "$(ratio "${connect[core]}" "${connect[tinyproxy]}")"
python3 - "$work/cps" "$(getconf CLK_TCK)" <<'PY'
import statistics, sys
rates, cpu = {}, {}
tick_us = 1e6 / int(sys.argv[2])
for line in open(sys.argv[1]):
    tool, pass_no, name, rate, requests, ticks = line.split()
    rates.setdefault(tool, {}).setdefault(name, {})[pass_no] = float(rate or 0)
    if int(requests or 0) > 0:
        cpu.setdefault(tool, {}).setdefault(name, []).append(int(ticks) * tick_us / int(requests))
print("new connections/s: median of each proxy's passes (CPU microseconds per request); ratio:")
print("median of the core's pass to the peer's pass beside it, [lowest-highest]")
for tool, by_name in rates.items():
    core = by_name["core"]
    line = f"  {tool:<4} " + " ".join(
        f"{name} {statistics.median(by_name[name].values()):6.0f}"
        f" ({statistics.median(cpu.get(tool, {}).get(name, [0])):.0f} us)"
        for name in ("core", "v2ray", "tinyproxy"))
    for peer in ("v2ray", "tinyproxy"):
        ratios = [core[p] / by_name[peer][p] for p in core if by_name[peer].get(p)]
        if ratios:
            line += f"   core/{peer} {statistics.median(ratios):.2f} [{min(ratios):.2f}-{max(ratios):.2f}]"
    print(line)
    print(f"    passes core/tinyproxy: " + " ".join(
        f"{core[p]:.0f}/{by_name['tinyproxy'][p]:.0f}" for p in core))
PY
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "goal: core/tinyproxy new connections/s >= 1.0 with wrk and ab, no answer other than 2xx"
# wrk counts a connection the proxy closed after its answer as a read error when the close
# arrives before it parsed the answer; other errors or non-2xx answers would be a fault, as
# would ab's failed requests or non-2xx answers.
for name in core v2ray tinyproxy; do
  if grep -q "Non-2xx\|Socket errors" "$work/wrk-$name.log"; then
    echo "wrk against $name:" >&2
    grep "Non-2xx\|Socket errors" "$work/wrk-$name.log" | sort | uniq -c >&2
  fi
  if grep -q "Non-2xx" "$work/ab-$name.log" ||
    grep "Failed requests" "$work/ab-$name.log" | grep -qv ' 0$'; then
    echo "ab against $name:" >&2
    grep "Non-2xx\|Failed requests" "$work/ab-$name.log" | sort | uniq -c >&2
  fi
done
