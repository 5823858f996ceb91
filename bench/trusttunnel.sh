#!/usr/bin/env bash
# Throughput of the NerovikCore TrustTunnel paths on loopback, each beside a peer in the same run:
#   HTTP/1.1 path: curl downloads 1 GiB from nginx through the core's TrustTunnel listener
#     (curl -p -x https://...), beside curl through stunnel4 (TLS) in front of tinyproxy; the
#     figures are MB/s and the CPU seconds per GB of the server side (the core; stunnel4 and
#     tinyproxy together). Goals: at least 1.0x their throughput, at most 2/3 of their CPU per GB.
#   h2 pair: the core's "trusttunnel" outbound (fixed-target tunnel) to the core's listener,
#     measured with iperf3 (1 and 4 streams, upload and download) beside the core's "trojan"
#     outbound to Debian's `trojan` server. Goal: at least 0.8x.
#   h3 pair: the core's "trusttunnel" outbound over HTTP/3 ("quic") to the listener's UDP port,
#     a 256 MiB download from nginx through it, beside ngtcp2's pair (Debian's gtlsclient <-
#     gtlsserver) downloading the same file; both as MB/s of the whole client's wall time.
#     Goal: at least 0.8x.
# The machine's load is printed at the start and the end: on a busy machine run several rounds.
# Usage: bench/trusttunnel.sh [seconds per measurement] [rounds] [paths]
#   paths: the measurements to make, of http1,h2,h3 joined by "," (default: all of them).
# Builds the optimised tree of bench/shadowsocks.sh (the same build directory).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools iperf3 trojan stunnel4 tinyproxy nginx curl openssl python3 ss gtlsserver gtlsclient
seconds="${1:-5}"
rounds="${2:-1}"
paths=",${3:-http1,h2,h3},"
wanted() { [[ $paths == *",$1,"* ]]; }
name=trusttunnel.bench.test
build_optimised_tree shadowsocks_core_driver NerovikCore
make_work_dir
make_self_signed_cert "$name"

iperf_port=$(free_port)
start_iperf_server "$iperf_port"
nginx_port=$(free_port)
mkdir -p "$work/www"
head -c $((1024 * 1024 * 1024)) /dev/zero > "$work/www/1g"
h3_mib=256
head -c $((h3_mib << 20)) /dev/urandom > "$work/www/h3"
start_nginx "$nginx_port"

# The core's TrustTunnel server: its HTTP/1.1 path serves curl, its HTTP/2 side and its HTTP/3
# side (the UDP port of the same number) the core clients.
# The certificate goes in as PEM text: paths must lie under the core's home directory.
pem_json() { python3 -c 'import json, sys; print(json.dumps(open(sys.argv[1]).read()))' "$1"; }
tt_port=$(free_port)
start_core_config tt-server "\"listeners\":[{\"name\":\"in\",\"type\":\"trusttunnel\",
  \"listen\":\"127.0.0.1\",\"port\":$tt_port,\"users\":[{\"username\":\"bench\",
  \"password\":\"bench-password\"}],\"certificate\":$(pem_json "$work/cert.pem"),
  \"private-key\":$(pem_json "$work/key.pem"),\"network\":[\"tcp\",\"udp\"]}],
  \"rule\":[\"MATCH,DIRECT\"]"
tt_server_pid=$started_pid
tt_client_port=$(free_port)
start_core_config tt-client "\"proxies\":[{\"name\":\"line\",\"type\":\"trusttunnel\",
  \"server\":\"127.0.0.1\",\"port\":$tt_port,\"username\":\"bench\",\"password\":\"bench-password\",
  \"sni\":\"$name\",\"skip-cert-verify\":true}],
  \"tunnels\":[\"tcp,127.0.0.1:$tt_client_port,127.0.0.1:$iperf_port,line\"],\"rule\":[\"MATCH,line\"]"
tt_client_pid=$started_pid
tt3_client_port=$(free_port)
start_core_config tt3-client "\"proxies\":[{\"name\":\"line\",\"type\":\"trusttunnel\",
  \"server\":\"127.0.0.1\",\"port\":$tt_port,\"username\":\"bench\",\"password\":\"bench-password\",
  \"sni\":\"$name\",\"skip-cert-verify\":true,\"quic\":true}],
  \"tunnels\":[\"tcp,127.0.0.1:$tt3_client_port,127.0.0.1:$nginx_port,line\"],\"rule\":[\"MATCH,line\"]"

# stunnel4 terminates TLS in front of tinyproxy.
tiny_port=$(free_port)
stunnel_port=$(free_port)
cat > "$work/tinyproxy.conf" <<CONF
Port $tiny_port
Listen 127.0.0.1
MaxClients 100
ConnectPort $nginx_port
LogLevel Critical
CONF
tinyproxy -d -c "$work/tinyproxy.conf" > "$work/tinyproxy.log" 2>&1 &
pids+=($!)
tiny_pid=$!
cat > "$work/stunnel.conf" <<CONF
foreground = yes
pid =
[proxy]
accept = 127.0.0.1:$stunnel_port
connect = 127.0.0.1:$tiny_port
cert = $work/cert.pem
key = $work/key.pem
CONF
stunnel4 "$work/stunnel.conf" > "$work/stunnel.log" 2>&1 &
pids+=($!)
stunnel_pid=$!

# Debian's trojan in front of iperf3, reached by the core's "trojan" outbound.
trojan_port=$(free_port)
cat > "$work/trojan.json" <<JSON
{"run_type":"server","local_addr":"127.0.0.1","local_port":$trojan_port,
 "remote_addr":"127.0.0.1","remote_port":$iperf_port,"password":["bench-password"],"log_level":2,
 "ssl":{"cert":"$work/cert.pem","key":"$work/key.pem","alpn":["http/1.1"]}}
JSON
trojan -c "$work/trojan.json" > "$work/trojan.log" 2>&1 &
pids+=($!)
trojan_server_pid=$!
tj_client_port=$(free_port)
start_core_config tj-client "\"proxies\":[{\"name\":\"tj\",\"type\":\"trojan\",\"server\":\"127.0.0.1\",
  \"port\":$trojan_port,\"password\":\"bench-password\",\"sni\":\"$name\",\"skip-cert-verify\":true}],
  \"tunnels\":[\"tcp,127.0.0.1:$tj_client_port,127.0.0.1:$iperf_port,tj\"],\"rule\":[\"MATCH,tj\"]"
tj_client_pid=$started_pid
for p in "$iperf_port" "$nginx_port" "$tt_port" "$tt_client_port" "$tt3_client_port" "$tiny_port" \
  "$stunnel_port" "$trojan_port" "$tj_client_port"; do
  wait_port "$p"
done

echo "load at start: $(uptime)"

# The server side's CPU ticks: the processes given.
ticks_of() {
  local sum=0 p
  for p in "$@"; do sum=$((sum + $(cpu_ticks "$p"))); done
  echo "$sum"
}
# One 1 GiB download through an HTTPS proxy: <proxy URL> <server pids...>. Prints
# "<bytes per second> <CPU seconds per GB of the server side>".
download_through() {
  local proxy=$1 before after speed
  shift
  before=$(ticks_of "$@")
  speed=$(curl -s -p -x "$proxy" --proxy-insecure -o /dev/null -w '%{speed_download}' \
    "http://127.0.0.1:$nginx_port/1g")
  after=$(ticks_of "$@")
  echo "$speed $(cpu_seconds_per_gb "$before" "$after" $((1024 * 1024 * 1024)))"
}

if wanted http1; then
  echo "HTTP/1.1 path, 1 GiB curl download: MB/s and server CPU s/GB"
  printf '%-6s %10s %10s %10s %10s %9s %9s\n' round "core MB/s" "peer MB/s" "core s/GB" \
    "peer s/GB" "MB/s x" "s/GB x"
  for round in $(seq "$rounds"); do
    read -r core_speed core_cpu < <(download_through "https://bench:bench-password@127.0.0.1:$tt_port" \
      "$tt_server_pid")
    read -r peer_speed peer_cpu < <(download_through "https://127.0.0.1:$stunnel_port" \
      "$stunnel_pid" "$tiny_pid")
    printf '%-6s %10s %10s %10s %10s %9s %9s\n' "$round" "$(python3 -c "print(f'{$core_speed/1e6:.0f}')")" \
      "$(python3 -c "print(f'{$peer_speed/1e6:.0f}')")" "$core_cpu" "$peer_cpu" \
      "$(ratio "$core_speed" "$peer_speed")" "$(ratio "$core_cpu" "$peer_cpu")"
    echo "http1 path $core_speed $peer_speed" >> "$work/results"
  done
fi

if wanted h2; then
  echo "h2 pair beside the core's trojan to Debian's trojan, iperf3 Gb/s"
  printf '%-6s %-10s %-8s %12s %12s %10s\n' round direction streams trusttunnel trojan ratio
  measure_case() {
    measure_through "$tt_client_pid" "$tt_server_pid" "$tt_client_port"
    tt=$measured
    measure_through "$tj_client_pid" "$trojan_server_pid" "$tj_client_port"
    tj=$measured
    printf '%-6s %-10s %-8s %7s Gb/s %7s Gb/s %10s\n' "$round" "$direction" "$streams" \
      "$(gbit "$tt")" "$(gbit "$tj")" "$(ratio "$tt" "$tj")"
    echo "$direction $streams $tt $tj" >> "$work/results"
  }
  for_each_case measure_case
fi

if wanted h3; then
  # ngtcp2's pair on a port of its own; its downloads land in memory, as curl's go nowhere.
  gtls_port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  gtlsserver -q -d "$work/www" 127.0.0.1 "$gtls_port" "$work/key.pem" "$work/cert.pem" \
    > "$work/gtlsserver.log" 2>&1 &
  pids+=($!)
  sleep 0.3
  h3_dl=$(mktemp -d /dev/shm/nv-tt-h3.XXXXXX)
  # MB/s of one whole command's wall time for the h3 file.
  mb_per_s_of() {
    local start end
    start=$(date +%s%N)
    "$@" > "$work/h3-client.log" 2>&1 || true
    end=$(date +%s%N)
    python3 -c "print(f'{($h3_mib << 20) / (($end - $start) / 1e9) / 1e6:.1f}')"
  }
  echo "h3 pair beside ngtcp2's pair, ${h3_mib} MiB download, MB/s"
  printf '%-6s %12s %12s %10s\n' round trusttunnel ngtcp2 ratio
  for round in $(seq "$rounds"); do
    tt3=$(mb_per_s_of curl -s -f -o /dev/null -w '%{size_download}' \
      "http://127.0.0.1:$tt3_client_port/h3")
    if [ "$(cat "$work/h3-client.log")" != $((h3_mib << 20)) ]; then
      echo "the download over the h3 pair is incomplete: $(cat "$work/h3-client.log")" >&2
      rm -rf "$h3_dl"
      exit 1
    fi
    rm -f "$h3_dl/h3"
    ng=$(mb_per_s_of timeout 300 gtlsclient -q --exit-on-all-streams-close --timeout=15s \
      --download="$h3_dl" 127.0.0.1 "$gtls_port" "https://$name:$gtls_port/h3")
    if [ "$(stat -c %s "$h3_dl/h3" 2>/dev/null || echo 0)" != $((h3_mib << 20)) ]; then
      echo "gtlsclient's download is incomplete" >&2
      tail -5 "$work/h3-client.log" "$work/gtlsserver.log" >&2
      rm -rf "$h3_dl"
      exit 1
    fi
    rm -f "$h3_dl/h3"
    printf '%-6s %7s MB/s %7s MB/s %10s\n' "$round" "$tt3" "$ng" "$(ratio "$tt3" "$ng")"
    echo "h3 pair $tt3 $ng" >> "$work/results"
  done
  rm -rf "$h3_dl"
fi
echo "load at end: $(uptime)"

print_median_ratios '{0:<9} {1}' \
  "median ratios over the rounds (goals: HTTP/1.1 path >= 1.0, h2 and h3 pairs >= 0.8):"
