#!/usr/bin/env bash
# Queries per second through the engine's DNS server to an encrypted upstream (unbound on its
# tls-port and https-port), against two independent forwarders to the same server in the same
# run: unbound with forward-tls-upstream and kresd with TLS_FORWARD. Every query asks a name
# not asked before, so no cache answers it and each one travels to the upstream. No Debian
# forwarder speaks DNS over HTTPS, so DoH is compared to the DoT forwarders too.
# Usage: bench/dns-upstreams.sh [seconds per run] [runs]
# Builds the server with the optimised preset (NV_PRESET, "release" by default); NV_BENCH_BUILD
# names an already built tree to measure instead (a baseline), and nothing is built.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-5}"
runs="${2:-3}"
# shellcheck source=bench/dns_common.sh
source bench/dns_common.sh
require_tools unbound kresd dnsperf dig python3 openssl
unbound_bin="$(command -v unbound || echo /usr/sbin/unbound)"
kresd_bin="$(command -v kresd || echo /usr/sbin/kresd)"
preset="${NV_PRESET:-release}"
if [ -n "${NV_BENCH_BUILD:-}" ]; then
  build=$NV_BENCH_BUILD
else
  build_preset 3 dns_server_bench
fi

work="$(mktemp -d /tmp/nv-dns-upstreams-XXXXXX)"
pids=()
engine_fds=()
stop() {
  for fd in "${engine_fds[@]}"; do eval "exec ${fd}>&-"; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap 'stop; rm -rf "$work"' EXIT
name=dot.nerovik.bench

# A CA and a certificate for $name signed by it.
(cd "$work" &&
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
    -subj /CN=nv-bench-ca -keyout ca.key -out ca.pem 2>/dev/null &&
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$name" \
    -keyout server.key -out server.csr 2>/dev/null &&
  printf 'subjectAltName=DNS:%s' "$name" >ext &&
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
    -extfile ext -out server.pem 2>/dev/null)

# Every name under bench.nerovik answers with one address (kresd refuses .test names).
python3 -c '
import sys
with open(sys.argv[1], "w") as f:
    for i in range(int(sys.argv[2])):
        f.write("q%d.bench.nerovik A\n" % i)
' "$work/queries" 3000000

unbound_conf() { # $1 file, $2 extra lines
  cat >"$1" <<CONF
server:
$(unbound_base_server_lines "$work")
  verbosity: 0
  num-threads: 1
  access-control: 127.0.0.0/8 allow
  do-not-query-localhost: no
$2
remote-control:
  control-enable: no
CONF
}

udp_port="$(free_port)" tls_port="$(free_port)" https_port="$(free_port)"
unbound_conf "$work/upstream.conf" "  interface: 127.0.0.1@$udp_port
  interface: 127.0.0.1@$tls_port
  interface: 127.0.0.1@$https_port
  tls-port: $tls_port
  https-port: $https_port
  tls-service-key: \"$work/server.key\"
  tls-service-pem: \"$work/server.pem\"
  incoming-num-tcp: 256
  local-zone: \"bench.nerovik.\" redirect
  local-data: \"bench.nerovik. 3600 IN A 192.0.2.10\""
"$unbound_bin" -d -c "$work/upstream.conf" >"$work/upstream.log" 2>&1 &
pids+=($!)

unbound_fwd_port="$(free_port)"
unbound_conf "$work/forwarder.conf" "  interface: 127.0.0.1@$unbound_fwd_port
  tls-cert-bundle: \"$work/ca.pem\"
  domain-insecure: \"bench.nerovik.\"
  module-config: \"iterator\"
forward-zone:
  name: \"bench.nerovik.\"
  forward-addr: 127.0.0.1@$tls_port#$name
  forward-tls-upstream: yes"
"$unbound_bin" -d -c "$work/forwarder.conf" >"$work/forwarder.log" 2>&1 &
pids+=($!)

kresd_port="$(free_port)"
mkdir -p "$work/kresd"
cat >"$work/kresd.lua" <<CONF
net.listen('127.0.0.1', $kresd_port, { kind = 'dns' })
trust_anchors.remove('.')
policy.add(policy.all(policy.TLS_FORWARD({{'127.0.0.1@$tls_port', hostname='$name', ca_file='$work/ca.pem'}})))
cache.open(10*MB, 'lmdb://$work/kresd/cache')
CONF
"$kresd_bin" -n -c "$work/kresd.lua" "$work/kresd" >"$work/kresd.log" 2>&1 &
pids+=($!)

# Starts the engine on a free port over upstream $1; sets `engine_port`.
start_engine() {
  engine_port="$(free_port)"
  local fifo="$work/engine-in-$engine_port"
  mkfifo "$fifo"
  NV_BENCH_CA="$work/ca.pem" NV_BENCH_NAME="$name" \
    "$build/bench/dns/dns_server_bench" "$engine_port" "$1" 1 \
    <"$fifo" >"$work/engine-$engine_port.out" 2>&1 &
  pids+=($!)
  local fd
  exec {fd}>"$fifo"
  engine_fds+=("$fd")
}
start_engine "tls://127.0.0.1:$tls_port"
dot_port="$engine_port"
start_engine "https://127.0.0.1:$https_port/dns-query"
doh_port="$engine_port"

answers() {
  dig @127.0.0.1 -p "$1" +short +tries=1 +time=1 "check$RANDOM.bench.nerovik" A 2>/dev/null |
    grep -q 192.0.2.10
}
for port in "$udp_port" "$unbound_fwd_port" "$kresd_port" "$dot_port" "$doh_port"; do
  for _ in $(seq 100); do
    answers "$port" && continue 2
    sleep 0.1
  done
  echo "the server on port $port did not answer" >&2
  tail -n 5 "$work"/*.log "$work"/*.out >&2
  exit 1
done

# Queries per second of the server on port $1, starting at line $2 of the names.
offset=1
measure() {
  tail -n "+$offset" "$work/queries" >"$work/slice"
  dnsperf -s 127.0.0.1 -p "$1" -d "$work/slice" -n 1 -l "$seconds" -c 8 -T 2 -q 200 \
    >"$work/dnsperf.out" 2>&1 || true
  qps="$(awk '/Queries per second/ {print $4}' "$work/dnsperf.out")"
  local sent
  sent="$(awk '/Queries sent/ {print $3}' "$work/dnsperf.out")"
  if [ -z "$qps" ] || [ -z "$sent" ]; then
    echo "dnsperf gave no result:" >&2
    cat "$work/dnsperf.out" >&2
    exit 1
  fi
  # The next run asks names not asked yet.
  offset=$((offset + sent))
}

echo "unique names, ${seconds}s per run, dnsperf: 8 clients, 200 queries in flight;" \
  "engine, unbound and kresd each one thread; preset $preset"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
printf '%-4s %12s %12s %12s %12s %9s %9s\n' run "engine DoT" "engine DoH" "unbound fwd" \
  "kresd fwd" "DoT/best" "DoH/best"
for run in $(seq "$runs"); do
  measure "$dot_port"; dot="$qps"
  measure "$doh_port"; doh="$qps"
  measure "$unbound_fwd_port"; unbound_fwd="$qps"
  measure "$kresd_port"; kresd_fwd="$qps"
  read -r dot_ratio doh_ratio < <(awk -v a="$dot" -v b="$doh" -v u="$unbound_fwd" -v k="$kresd_fwd" \
    'BEGIN { m = u > k ? u : k; printf "%.2f %.2f\n", a / m, b / m }')
  printf '%-4s %12.0f %12.0f %12.0f %12.0f %9s %9s\n' "$run" "$dot" "$doh" "$unbound_fwd" \
    "$kresd_fwd" "$dot_ratio" "$doh_ratio"
done
echo "goal: DoT/best at least 1.0, DoH/best at least 0.8"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
