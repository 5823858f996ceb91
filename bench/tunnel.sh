#!/usr/bin/env bash
# Connection rate and relay throughput through the tunnel (DIRECT) against a direct connection
# to the same nginx on loopback, measured with ab in the same run; prints the ratios.
# Usage: bench/tunnel.sh [requests for the rate test]
# NV_BENCH_BUILD=<tree>: a configured tree with NV_BENCH=ON (build/release, say) to build the
# forwarder in, instead of an optimised tree of its own.
# NV_BENCH_FORWARDER=<path>: measures that forwarder program (a saved copy of an earlier build,
# say) instead of building one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
PATH="$PATH:/usr/sbin"
require_tools nginx ab
requests="${1:-5000}"
forwarder="${NV_BENCH_FORWARDER:-}"
if [ -z "$forwarder" ]; then
  build_release_tree build/bench-tunnel 3 "-Wno-error=restrict -Wno-error=stringop-overflow" \
    tunnel_forwarder
  forwarder="$build/bench/tunnel/tunnel_forwarder"
fi

make_work_dir
if [ -n "${NV_BENCH_KEEP:-}" ]; then trap - EXIT; echo "work dir: $work"; fi

port=$(free_port)
mkdir -p "$work/www"
head -c 100 /dev/zero > "$work/www/small"
head -c $((64 * 1024 * 1024)) /dev/zero > "$work/www/large"
start_nginx "$port"

"$forwarder" "$port" > "$work/forwarder.out" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/forwarder.out" ] && break; sleep 0.1; done
tport=$(head -1 "$work/forwarder.out")
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/small" && break; sleep 0.1; done

rate() { ab -q -r -n "$requests" -c 32 "http://127.0.0.1:$1/small" | tee -a "$work/ab.log" | awk '/Requests per second/ {print $4}'; }
throughput() { ab -q -n 40 -c 4 "http://127.0.0.1:$1/large" | tee -a "$work/ab.log" | awk '/Transfer rate/ {print $3}'; }

direct_rate=$(rate "$port")
tunnel_rate=$(rate "$tport")
direct_tp=$(throughput "$port")
tunnel_tp=$(throughput "$tport")

printf 'connections/s  direct %10.0f  tunnel %10.0f  ratio %.2f\n' "$direct_rate" "$tunnel_rate" \
  "$(echo "$tunnel_rate / $direct_rate" | bc -l)"
printf 'KiB/s          direct %10.0f  tunnel %10.0f  ratio %.2f\n' "$direct_tp" "$tunnel_tp" \
  "$(echo "$tunnel_tp / $direct_tp" | bc -l)"
if grep -q "Non-2xx" "$work/ab.log"; then
  echo "some answers were not 200: the numbers above are not comparable" >&2
  exit 1
fi
