#!/usr/bin/env bash
# Cache-hit queries per second of the engine's DNS server against unbound answering from its
# own cache, both driven by the same dnsperf load on loopback in the same run: first with one
# thread on each side, then with several threads on each side.
# Usage: bench/dns.sh [seconds per run] [threads of the second round]
# Builds the server with the optimised preset (NV_PRESET, "release" by default).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-5}"
threads="${2:-4}"
for tool in unbound dnsperf dig; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "$tool is missing: run tools/install-deps" >&2; exit 1; }
done
preset="${NV_PRESET:-release}"
build="build/$preset"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${NV_JOBS:-3}" --target dns_server_bench >/dev/null

work="$(mktemp -d /tmp/nv-dns-bench-XXXXXX)"
unbound_pid=""
stop() {
  # Closing its standard input ends the engine.
  exec 3>&-
  [ -z "$unbound_pid" ] || kill "$unbound_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  unbound_pid=""
}
trap 'stop; rm -rf "$work"' EXIT
free_port() { python3 -c 'import socket;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
echo "www.nerovik.test A" >"$work/queries"

# Starts unbound and the engine (over that unbound) with $1 threads each.
start() {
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
  logfile: "$work/unbound.log"
  verbosity: 0
  num-threads: $1
  access-control: 127.0.0.0/8 allow
  local-zone: "nerovik.test." static
  local-data: "www.nerovik.test. 3600 IN A 192.0.2.10"
remote-control:
  control-enable: no
CONF
  /usr/sbin/unbound -d -c "$work/unbound.conf" &
  unbound_pid=$!
  rm -f "$work/engine-in"
  mkfifo "$work/engine-in"
  "$build/bench/dns/dns_server_bench" "$engine_port" "127.0.0.1:$upstream_port" "$1" \
    <"$work/engine-in" >"$work/engine.out" 2>&1 &
  exec 3>"$work/engine-in"
  for _ in $(seq 100); do
    dig @127.0.0.1 -p "$engine_port" +short +tries=1 +time=1 www.nerovik.test A 2>/dev/null |
      grep -q 192.0.2.10 && return
    sleep 0.1
  done
  echo "the engine did not answer" >&2
  exit 1
}

# Queries per second of the server on port $1, with dnsperf running $2 threads.
qps() {
  dnsperf -s 127.0.0.1 -p "$1" -d "$work/queries" -l "$seconds" -c 8 -T "$2" -Q 1000000 \
    -q 200 2>/dev/null | awk '/Queries per second/ {print $4}'
}

echo "cache hits of one name, ${seconds}s per run, dnsperf: 8 clients, 200 queries in flight"
printf '%-30s %14s %14s %8s\n' "threads" "engine q/s" "unbound q/s" "ratio"
for n in 1 "$threads"; do
  start "$n"
  load=$((n < 8 ? n : 8))
  engine="$(qps "$engine_port" "$load")"
  unbound="$(qps "$upstream_port" "$load")"
  stop
  label="engine $n, unbound $n, dnsperf $load"
  awk -v l="$label" -v e="$engine" -v u="$unbound" \
    'BEGIN { printf "%-30s %14.0f %14.0f %8.2f\n", l, e, u, e / u }'
done
