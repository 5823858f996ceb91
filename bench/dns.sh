#!/usr/bin/env bash
# Cache-hit queries per second of the engine's DNS server against unbound answering from its
# own cache, both driven by dnsperf on loopback in the same run.
# Usage: bench/dns.sh [seconds per run] [engine threads]
# Builds an optimised tree of its own (g++ 12 at -O3 reports false -Wrestrict and -Warray-bounds
# in libstdc++ copies, so those two warnings are not errors here).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-5}"
threads="${2:-1}"
for tool in unbound dnsperf dig; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "$tool is missing: run tools/install-deps" >&2; exit 1; }
done
build=build/bench-dns
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON -DNV_BUILD_APP=OFF \
  -DCMAKE_CXX_FLAGS="-Wno-error=restrict -Wno-error=array-bounds" >/dev/null
cmake --build "$build" -j "${NV_JOBS:-3}" --target dns_server_bench >/dev/null

work="$(mktemp -d /tmp/nv-dns-bench-XXXXXX)"
free_port() { python3 -c 'import socket;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
upstream_port="$(free_port)"
engine_port="$(free_port)"
cat >"$work/unbound.conf" <<CONF
server:
  interface: 127.0.0.1
  port: $upstream_port
  do-ip6: no
  do-daemonize: no
  chroot: ""
  username: ""
  directory: "$work"
  pidfile: ""
  use-syslog: no
  verbosity: 0
  num-threads: $threads
  access-control: 127.0.0.0/8 allow
  local-zone: "nerovik.test." static
  local-data: "www.nerovik.test. 3600 IN A 192.0.2.10"
remote-control:
  control-enable: no
CONF
/usr/sbin/unbound -d -c "$work/unbound.conf" &
unbound_pid=$!
mkfifo "$work/engine-in"
"$build/bench/dns/dns_server_bench" "$engine_port" "127.0.0.1:$upstream_port" "$threads" \
  <"$work/engine-in" >"$work/engine.out" 2>&1 &
engine_pid=$!
exec 3>"$work/engine-in"
cleanup() {
  exec 3>&- || true
  kill "$unbound_pid" 2>/dev/null || true
  wait "$engine_pid" "$unbound_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do
  dig @127.0.0.1 -p "$engine_port" +short +tries=1 +time=1 www.nerovik.test A 2>/dev/null |
    grep -q 192.0.2.10 && break
  sleep 0.1
done
echo "www.nerovik.test A" >"$work/queries"

qps() {
  dnsperf -s 127.0.0.1 -p "$1" -d "$work/queries" -l "$seconds" -c 8 -Q 1000000 -q 200 2>/dev/null |
    awk '/Queries per second/ {print $4}'
}
engine="$(qps "$engine_port")"
unbound="$(qps "$upstream_port")"
echo "cache hits, ${seconds}s, ${threads} thread(s) each"
echo "engine:  ${engine} queries/s"
echo "unbound: ${unbound} queries/s"
awk -v e="$engine" -v u="$unbound" 'BEGIN { printf "ratio engine/unbound: %.2f\n", e / u }'
