#!/usr/bin/env bash
# Memory of the real NerovikCore (started over its bridge by the driver of bench/shadowsocks)
# while 100 slow clients read large downloads through its mixed port from nginx on loopback:
# each curl holds its download to a low rate, so the core must not read from nginx faster than
# its client takes the bytes. A third of the clients send plain GETs (the HTTP listener streams
# the response body itself), a third CONNECT, a third SOCKS5. Two roads, one after the other:
# DIRECT, and a Shadowsocks line to ss-server (shadowsocks-libev) in front of the same nginx.
# Prints the core's resident memory (VmRSS) every second against the bound: the base (the core's
# memory before the clients start) plus 512 KiB per client (a Shadowsocks connection alone may
# hold a 256 KiB receive block and its send blocks; a direct one next to nothing, the kernel
# moving its bytes); then the clients stop, and after five quiet seconds the memory must be
# back within 32 MiB of the base. Ends with status 1 when a bound is missed.
# Usage: bench/slow_readers.sh [seconds of reading] [clients] [rate per client]
# Builds the optimised tree of bench/throughput_common.sh.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
PATH="$PATH:/usr/sbin"
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools nginx curl ss-server python3 ss
seconds="${1:-20}"
clients="${2:-100}"
rate="${3:-200k}"
per_client_kib=512
after_slack_kib=$((32 * 1024))
build_optimised_tree shadowsocks_core_driver

make_work_dir
readers=()
cleanup() {
  for pid in "${readers[@]}"; do kill "$pid" 2>/dev/null || true; done
  remove_work_dir
}
trap cleanup EXIT

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

web=$(free_port)
ss_port=$(free_port)
ss_password=slow-readers
mkdir -p "$work/www"
truncate -s 1G "$work/www/large"  # far more than any client reads in the time
start_nginx "$web" 2
ss-server -s 127.0.0.1 -p "$ss_port" -k "$ss_password" -m chacha20-ietf-poly1305 \
  > "$work/ss-server.log" 2>&1 &
pids+=($!)
wait_port "$web"
wait_port "$ss_port"

failed=0
for road in direct shadowsocks; do
  mixed=$(free_port)
  if [ "$road" = direct ]; then
    echo "{\"mixed-port\":$mixed,\"mode\":\"direct\",\"log-level\":\"warning\",\"ipv6\":false}" \
      > "$work/core-$road.json"
  else
    cat > "$work/core-$road.json" <<JSON
{"mixed-port":$mixed,"mode":"rule","log-level":"warning","ipv6":false,
 "proxies":[{"name":"line","type":"ss","server":"127.0.0.1","port":$ss_port,
             "cipher":"chacha20-ietf-poly1305","password":"$ss_password"}],
 "rule":["MATCH,line"]}
JSON
  fi
  start_core_driver "core-$road"
  driver_pid=${pids[-1]}
  core_pid=$started_pid
  wait_port "$mixed"
  sleep 1
  base=$(rss_kib "$core_pid")
  bound=$((base + clients * per_client_kib))

  readers=()
  for i in $(seq "$clients"); do
    case $((i % 3)) in
      0) road_opts=(-x "http://127.0.0.1:$mixed") ;;
      1) road_opts=(-p -x "http://127.0.0.1:$mixed") ;;
      *) road_opts=(--socks5-hostname "127.0.0.1:$mixed") ;;
    esac
    curl -s -o /dev/null --limit-rate "$rate" "${road_opts[@]}" "http://127.0.0.1:$web/large" &
    readers+=($!)
  done
  echo "== $road: $clients clients at $rate/s each; base $((base / 1024)) MiB, bound $((bound / 1024)) MiB"
  most=0
  for t in $(seq "$seconds"); do
    sleep 1
    now=$(rss_kib "$core_pid")
    [ "$now" -gt "$most" ] && most=$now
    printf '  %3ds  RSS %6d MiB  (%+d MiB over the base)\n' "$t" $((now / 1024)) $(((now - base) / 1024))
  done
  alive=0
  for pid in "${readers[@]}"; do kill -0 "$pid" 2>/dev/null && alive=$((alive + 1)); done
  for pid in "${readers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${readers[@]}" 2>/dev/null || true
  readers=()
  sleep 5
  after=$(rss_kib "$core_pid")
  verdict=ok
  [ "$alive" -eq "$clients" ] || { verdict="MISSED ($((clients - alive)) downloads ended early)"; failed=1; }
  [ "$most" -le "$bound" ] || { verdict="MISSED (peak above the bound)"; failed=1; }
  [ "$after" -le $((base + after_slack_kib)) ] || { verdict="MISSED (memory held after)"; failed=1; }
  printf '  peak %d MiB (bound %d MiB), 5 s after the clients: %d MiB (base %d MiB)  %s\n' \
    $((most / 1024)) $((bound / 1024)) $((after / 1024)) $((base / 1024)) "$verdict"
  kill "$driver_pid" 2>/dev/null || true
  wait "$driver_pid" 2>/dev/null || true
done
exit "$failed"
