#!/usr/bin/env bash
# OpenVPN throughput and CPU cost of the real NerovikCore beside Debian's openvpn client, in one
# run, against one Debian openvpn server:
#   - a server namespace (198.18.0.2 towards the host, 198.18.0.6 towards the system client):
#     openvpn servers for UDP (port 1194, pool 10.8.0.0/24) and TCP (port 1195, pool
#     10.9.0.0/24), each offering AES-256-GCM and CHACHA20-POLY1305, and one iperf3 -s for both
#     tunnel addresses;
#   - the host (198.18.0.1): the core with an "openvpn" line per transport and cipher and a
#     tunnel listener for each (iperf3 to 127.0.0.1 lands on the server's iperf3 through the
#     line);
#   - a system client namespace (198.18.0.5): Debian's openvpn client on a TUN device, started
#     per case with the same transport and cipher, iperf3 straight to the server's tunnel
#     address.
# Each case runs with 1 and 4 streams, upload and download. Printed per run: received Mbit/s of
# both clients and their ratio, CPU seconds per GB of each client process and of the server
# process (near 1 CPU the single-threaded server bounds both clients), and the ratio of the
# clients' CPU per GB.
# Goal: one stream both ways, UDP AES-256-GCM: throughput >= 1.0 x the openvpn client's at
# <= 2/3 of its CPU per GB.
# Usage: bench/openvpn.sh [seconds of each iperf3 run] [rounds]   (as root)
# NV_BENCH_PERF=<file>: `perf record -e cpu-clock -g` of the core through the whole run.
# NV_BENCH_CORE=<NerovikCore>: that core instead of the tree's (a build before a change).
# NV_BENCH_CASES="<proto> <cipher> <direction>": only the matching cases (extended regular
# expression, e.g. "udp AES-256-GCM upload").
# The core is the optimised tree's that the other throughput benches share (NV_BENCH_BUILD: see
# bench/throughput_common.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
PATH="$PATH:/usr/sbin"
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools ip iperf3 openvpn openssl python3 ss
[ "$(id -u)" = 0 ] || { echo "bench/openvpn.sh needs root (namespaces, devices)" >&2; exit 1; }
seconds="${1:-5}"
rounds="${2:-1}"
build_optimised_tree shadowsocks_core_driver NerovikCore

ns_srv="nvb-ovs-$$"
ns_sys="nvb-ovy-$$"
host_dev="nvbov$$"
make_work_dir_with_perf
cleanup() {
  stop_perf
  stop_started
  ip link del "$host_dev" 2>/dev/null || true
  for ns in "$ns_srv" "$ns_sys"; do ip netns del "$ns" 2>/dev/null || true; done
  remove_work_dir
}
trap cleanup EXIT
# Waits until the openvpn log $1 says the tunnel is up.
wait_up() {
  for _ in $(seq 200); do
    grep -q "Initialization Sequence Completed" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "openvpn did not come up:" >&2
  cat "$1" >&2
  exit 1
}

for ns in "$ns_srv" "$ns_sys"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
done
ip link add "$host_dev" type veth peer name bv1 netns "$ns_srv"
ip -n "$ns_sys" link add bv2 type veth peer name bv3 netns "$ns_srv"
ip addr add 198.18.0.1/30 dev "$host_dev"
ip -n "$ns_srv" addr add 198.18.0.2/30 dev bv1
ip -n "$ns_sys" addr add 198.18.0.5/30 dev bv2
ip -n "$ns_srv" addr add 198.18.0.6/30 dev bv3
ip link set "$host_dev" up
ip -n "$ns_srv" link set bv1 up
ip -n "$ns_sys" link set bv2 up
ip -n "$ns_srv" link set bv3 up

# A throwaway CA, the server's certificate (serverAuth) and the clients' (clientAuth).
(
  cd "$work"
  ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
  # shellcheck disable=SC2086
  openssl req -x509 $ec -keyout ca.key -out ca.crt -days 2 -subj /CN=bench-ca 2>/dev/null
  for who in server client; do
    usage=clientAuth
    [ "$who" = server ] && usage=serverAuth
    printf 'extendedKeyUsage=%s\nkeyUsage=digitalSignature\n' "$usage" > "$who.ext"
    # shellcheck disable=SC2086
    openssl req $ec -keyout "$who.key" -out "$who.csr" -subj "/CN=$who" 2>/dev/null
    openssl x509 -req -in "$who.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
      -out "$who.crt" -extfile "$who.ext" 2>/dev/null
  done
)

# The servers. Every client uses the same certificate, hence duplicate-cn. Not through a shell
# function: the pid must be the server's, whose CPU time is measured.
start_server() {
  local proto=$1 port=$2 pool=$3
  ip netns exec "$ns_srv" openvpn --dev tun --server "$pool" 255.255.255.0 --topology subnet \
    --proto "$proto" --port "$port" --ca "$work/ca.crt" --cert "$work/server.crt" \
    --key "$work/server.key" --dh none --data-ciphers AES-256-GCM:CHACHA20-POLY1305 \
    --auth SHA256 --duplicate-cn --disable-dco --verb 3 --log "$work/server-$proto.log" &
  server_pid=$!
  pids+=("$server_pid")
  wait_up "$work/server-$proto.log"
}
start_server udp4 1194 10.8.0.0
udp_server_pid=$server_pid
start_server tcp4-server 1195 10.9.0.0
tcp_server_pid=$server_pid

ip netns exec "$ns_srv" iperf3 -s -p 5201 > "$work/iperf3-server.log" 2>&1 &
pids+=($!)

# The core: a line and a tunnel listener per transport and cipher.
json_text() { python3 -c 'import json,sys; print(json.dumps(open(sys.argv[1]).read()))' "$1"; }
declare -A tunnel_port
proxies="" tunnels=""
for proto in udp tcp; do
  for cipher in AES-256-GCM CHACHA20-POLY1305; do
    name="$proto-$cipher"
    tunnel_port[$name]=$(free_port)
    port=1194 target=10.8.0.1
    [ "$proto" = tcp ] && port=1195 target=10.9.0.1
    proxies+="${proxies:+,}{\"name\":\"$name\",\"type\":\"openvpn\",\"server\":\"198.18.0.2\",
      \"port\":$port,\"proto\":\"$proto\",\"data-ciphers\":[\"$cipher\"],\"auth\":\"SHA256\",
      \"ca\":$(json_text "$work/ca.crt"),\"cert\":$(json_text "$work/client.crt"),
      \"key\":$(json_text "$work/client.key"),\"udp\":true}"
    tunnels+="${tunnels:+,}\"tcp,127.0.0.1:${tunnel_port[$name]},$target:5201,$name\""
  done
done
start_core_config core "\"proxies\":[$proxies],\"tunnels\":[$tunnels],\"rule\":[\"MATCH,DIRECT\"]"
core_pid=$started_pid

# Debian's client for one case, in its own namespace; `sys_pid` is its process.
sys_pid=
start_sys_client() {
  local proto=$1 cipher=$2 port=1194 mode=udp4
  [ "$proto" = tcp ] && port=1195 mode=tcp4-client
  rm -f "$work/sys.log"
  ip netns exec "$ns_sys" openvpn --client --dev tun --proto "$mode" --remote 198.18.0.6 "$port" \
    --nobind --ca "$work/ca.crt" --cert "$work/client.crt" --key "$work/client.key" \
    --remote-cert-tls server --data-ciphers "$cipher" --auth SHA256 --disable-dco --verb 3 \
    --log "$work/sys.log" &
  sys_pid=$!
  pids+=("$sys_pid")
  wait_up "$work/sys.log"
}
stop_sys_client() {
  kill "$sys_pid" 2>/dev/null || true
  wait "$sys_pid" 2>/dev/null || true
  sys_pid=
}

record_perf_of "$core_pid" -e cpu-clock

# One iperf3 run, on the host or (with a name) in that namespace: sets `bps` (received bits per
# second), and `cpu_client` and `cpu_server` to the CPU seconds per GB of those processes.
measure() {
  local ns=$1 client=$2 server=$3 streams=$4 reverse=$5
  shift 5
  local c1 s1 c2 s2 out bytes
  c1=$(cpu_ticks "$client")
  s1=$(cpu_ticks "$server")
  out=$(${ns:+ip netns exec "$ns"} iperf3 "$@" -t "$seconds" -P "$streams" ${reverse:+"$reverse"} -J |
    iperf_received)
  c2=$(cpu_ticks "$client")
  s2=$(cpu_ticks "$server")
  read -r bytes bps <<<"$out"
  cpu_client=$(cpu_seconds_per_gb "$c1" "$c2" "$bytes")
  cpu_server=$(cpu_seconds_per_gb "$s1" "$s2" "$bytes")
}

# The first use of each line brings its tunnel up: once, before any measurement.
for name in "${!tunnel_port[@]}"; do
  iperf3 -c 127.0.0.1 -p "${tunnel_port[$name]}" -t 1 > /dev/null 2>&1 || true
done

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-5s %-5s %-18s %-9s %-7s %-12s %-12s %-9s %-11s %-11s %-9s %s\n' round proto cipher \
  direction streams "core Mbit/s" "ovpn Mbit/s" "core/ovpn" "cpu/GB core" "cpu/GB ovpn" \
  "cpu ratio" "server cpu/GB core/ovpn"
for round in $(seq "$rounds"); do
  for proto in udp tcp; do
    server_pid=$udp_server_pid target=10.8.0.1
    [ "$proto" = tcp ] && server_pid=$tcp_server_pid target=10.9.0.1
    for cipher in AES-256-GCM CHACHA20-POLY1305; do
      for direction in upload download; do
        [[ "$proto $cipher $direction" =~ ${NV_BENCH_CASES:-.} ]] || continue
        reverse=""
        [ "$direction" = download ] && reverse="-R"
        for streams in 1 4; do
          measure "" "$core_pid" "$server_pid" "$streams" "$reverse" \
            -c 127.0.0.1 -p "${tunnel_port[$proto-$cipher]}"
          core_bps=$bps core_cpu=$cpu_client core_server_cpu=$cpu_server
          start_sys_client "$proto" "$cipher"
          measure "$ns_sys" "$sys_pid" "$server_pid" "$streams" "$reverse" -c "$target" -p 5201
          sys_bps=$bps sys_cpu=$cpu_client sys_server_cpu=$cpu_server
          stop_sys_client
          printf '%-5s %-5s %-18s %-9s %-7s %-12s %-12s %-9s %-11s %-11s %-9s %s / %s\n' \
            "$round" "$proto" "$cipher" "$direction" "$streams" "$(mbit "$core_bps")" \
            "$(mbit "$sys_bps")" "$(ratio "$core_bps" "$sys_bps")" "$core_cpu" "$sys_cpu" \
            "$(ratio "$core_cpu" "$sys_cpu")" "$core_server_cpu" "$sys_server_cpu"
        done
      done
    done
  done
done
echo "goal: one stream both ways, udp AES-256-GCM: core/ovpn >= 1.00, cpu ratio <= 0.67"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
