#!/usr/bin/env bash
# The mixed port against direct access to the same nginx on loopback, in one run: request rate
# with wrk (HTTP proxy GET through the mixed port, kept alive) and a 1 GiB download with curl,
# through the mixed port by CONNECT and by a plain proxy GET (streamed by the listener);
# prints the ratios.
# Usage: bench/listener.sh [seconds of each wrk run]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
PATH="$PATH:/usr/sbin"
require_tools nginx wrk curl
seconds="${1:-5}"
build=build/bench-listener
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON -DNV_BUILD_APP=OFF \
  -DCMAKE_CXX_FLAGS="-Wno-error=restrict -Wno-error=array-bounds -Wno-error=stringop-overflow" \
  >/dev/null
cmake --build "$build" -j "${NV_JOBS:-3}" --target listener_server >"$build/listener_server.log" 2>&1 ||
  { tail -30 "$build/listener_server.log" >&2; exit 1; }

make_work_dir

port=$(free_port)
mkdir -p "$work/www"
head -c 100 /dev/zero > "$work/www/small"
truncate -s 1G "$work/www/1g"
start_nginx "$port"

"$build/bench/listener/listener_server" > "$work/server.out" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/server.out" ] && break; sleep 0.1; done
mixed=$(head -1 "$work/server.out")
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/small" && break; sleep 0.1; done

# wrk speaks to the proxy: the request line carries the absolute URL and the Host header names
# the origin (a proxy sends a request to its Host), kept alive the proxy way.
cat > "$work/proxy.lua" <<LUA
wrk.path = "http://127.0.0.1:$port/small"
wrk.headers["Host"] = "127.0.0.1:$port"
wrk.headers["Proxy-Connection"] = "keep-alive"
LUA
rate() { wrk -t 2 -c 32 -d "${seconds}s" "$@" | tee -a "$work/wrk.log" | awk '/Requests\/sec/ {print $2}'; }
download() { curl -s -o /dev/null -w '%{speed_download}' "$@" "http://127.0.0.1:$port/1g"; }

direct_rate=$(rate "http://127.0.0.1:$port/small")
proxy_rate=$(rate -s "$work/proxy.lua" "http://127.0.0.1:$mixed")
# Alternated and repeated: the better of two runs each, so a busy moment of the machine does
# not decide the ratio.
best() { echo "$1 $2" | awk '{print ($1 > $2) ? $1 : $2}'; }
d1=$(download); p1=$(download -p -x "http://127.0.0.1:$mixed"); g1=$(download -x "http://127.0.0.1:$mixed")
d2=$(download); p2=$(download -p -x "http://127.0.0.1:$mixed"); g2=$(download -x "http://127.0.0.1:$mixed")
direct_dl=$(best "$d1" "$d2")
proxy_dl=$(best "$p1" "$p2")
get_dl=$(best "$g1" "$g2")

printf 'HTTP GET requests/s   direct %10.0f  mixed port %10.0f  ratio %.2f\n' "$direct_rate" \
  "$proxy_rate" "$(echo "$proxy_rate / $direct_rate" | bc -l)"
printf '1 GiB download MiB/s  direct %10.1f  mixed port %10.1f  ratio %.2f\n' \
  "$(echo "$direct_dl / 1048576" | bc -l)" "$(echo "$proxy_dl / 1048576" | bc -l)" \
  "$(echo "$proxy_dl / $direct_dl" | bc -l)"
printf '1 GiB plain GET MiB/s direct %10.1f  mixed port %10.1f  ratio %.2f\n' \
  "$(echo "$direct_dl / 1048576" | bc -l)" "$(echo "$get_dl / 1048576" | bc -l)" \
  "$(echo "$get_dl / $direct_dl" | bc -l)"
if grep -q "Non-2xx\|Socket errors" "$work/wrk.log"; then
  echo "wrk saw errors or non-2xx answers:" >&2
  grep "Non-2xx\|Socket errors" "$work/wrk.log" >&2
fi
