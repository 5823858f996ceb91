#!/usr/bin/env bash
# Cache-hit queries per second of the engine's DNS server against unbound answering from its
# own cache, both driven by the same dnsperf load on loopback in the same run. Each round gives
# both servers the same number of threads (the engine's io_context threads, unbound's
# num-threads) and dnsperf as many (at most 8): first one, then several. Within a round the
# two are measured in turns, several times, swapping which goes first, and each run prints
# its ratio. CPU time per query (user + system of the server process) is printed as well:
# on a busy machine it is steadier than queries per second.
# Usage: bench/dns.sh [seconds per run] [threads of the second round] [runs per round]
# Builds the server with the optimised preset (NV_PRESET, "release" by default).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-5}"
threads="${2:-4}"
runs="${3:-3}"
# shellcheck source=bench/dns_common.sh
source bench/dns_common.sh
require_tools unbound dnsperf dig python3
unbound_bin="$(command -v unbound || echo /usr/sbin/unbound)"
build_preset 3 dns_server_bench

work="$(mktemp -d /tmp/nv-dns-bench-XXXXXX)"
unbound_pid=""
engine_pid=""
stop() {
  # Closing its standard input ends the engine.
  exec 3>&-
  [ -z "$unbound_pid" ] || kill "$unbound_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  unbound_pid=""
  engine_pid=""
}
trap 'stop; rm -rf "$work"' EXIT
echo "www.nerovik.test A" >"$work/queries"
ticks="$(getconf CLK_TCK)"

answers() {
  dig @127.0.0.1 -p "$1" +short +tries=1 +time=1 www.nerovik.test A 2>/dev/null |
    grep -q 192.0.2.10
}

# Starts unbound and the engine (over that unbound) with $1 threads each.
start() {
  upstream_port="$(free_port)"
  engine_port="$(free_port)"
  cat >"$work/unbound.conf" <<CONF
server:
  interface: 127.0.0.1
  port: $upstream_port
$(unbound_base_server_lines "$work")
  logfile: "$work/unbound.log"
  verbosity: 0
  num-threads: $1
  access-control: 127.0.0.0/8 allow
  local-zone: "nerovik.test." static
  local-data: "www.nerovik.test. 3600 IN A 192.0.2.10"
remote-control:
  control-enable: no
CONF
  "$unbound_bin" -d -c "$work/unbound.conf" &
  unbound_pid=$!
  rm -f "$work/engine-in"
  mkfifo "$work/engine-in"
  "$build/bench/dns/dns_server_bench" "$engine_port" "127.0.0.1:$upstream_port" "$1" \
    <"$work/engine-in" >"$work/engine.out" 2>&1 &
  engine_pid=$!
  exec 3>"$work/engine-in"
  # The engine's first answer comes through unbound and fills the engine's cache.
  for _ in $(seq 100); do
    answers "$engine_port" && answers "$upstream_port" && return
    sleep 0.1
  done
  echo "the servers did not answer" >&2
  exit 1
}

# CPU seconds (user + system) used so far by process $1.
cpu() { awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat"; }

# Measures the server on port $1 (process $2) with dnsperf running $3 threads; sets `qps` and
# `us_per_query` (CPU microseconds of the server per query answered).
measure() {
  local before after completed
  before="$(cpu "$2")"
  dnsperf -s 127.0.0.1 -p "$1" -d "$work/queries" -l "$seconds" -c 8 -T "$3" -Q 1000000 \
    -q 200 >"$work/dnsperf.out" 2>&1 || true
  after="$(cpu "$2")"
  qps="$(awk '/Queries per second/ {print $4}' "$work/dnsperf.out")"
  completed="$(awk '/Queries completed/ {print $3}' "$work/dnsperf.out")"
  if [ -z "$qps" ] || [ -z "$completed" ] || [ "$completed" = 0 ]; then
    echo "dnsperf gave no result:" >&2
    cat "$work/dnsperf.out" >&2
    exit 1
  fi
  us_per_query="$(awk -v a="$before" -v b="$after" -v n="$completed" \
    'BEGIN { printf "%.2f", (b - a) * 1e6 / n }')"
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "cache hits of one name, ${seconds}s per run, ${runs} runs per round," \
  "dnsperf: 8 clients, 200 queries in flight"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
printf '%-8s %-4s %12s %12s %7s %12s %12s\n' "threads" "run" "engine q/s" "unbound q/s" \
  "ratio" "engine us/q" "unbound us/q"
for n in 1 "$threads"; do
  start "$n"
  load=$((n < 8 ? n : 8))
  ratios=""
  for run in $(seq "$runs"); do
    # Swap the order every run, so that neither side always meets the same load.
    for side in $( ((run % 2)) && echo "engine unbound" || echo "unbound engine"); do
      if [ "$side" = engine ]; then
        measure "$engine_port" "$engine_pid" "$load"
        engine_qps="$qps" engine_us="$us_per_query"
      else
        measure "$upstream_port" "$unbound_pid" "$load"
        unbound_qps="$qps" unbound_us="$us_per_query"
      fi
    done
    ratio="$(awk -v e="$engine_qps" -v u="$unbound_qps" 'BEGIN { printf "%.2f", e / u }')"
    ratios+="$ratio"$'\n'
    printf '%-8s %-4s %12.0f %12.0f %7s %12s %12s\n' "$n" "$run" "$engine_qps" "$unbound_qps" \
      "$ratio" "$engine_us" "$unbound_us"
  done
  stop
  echo "threads $n (engine $n, unbound $n, dnsperf $load): median ratio" \
    "$(printf '%s' "$ratios" | median)"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
