#!/usr/bin/env bash
# One run on loopback of the NerovikCore VMess pair ("cipher" "zero") behind TLSMirror, with
# nginx as the camouflage site whose real TLS 1.3 session carries the hidden records, against
# the core's Trojan pair over plain TLS: iperf3 with one stream up and one stream down, MB/s
# received and CPU seconds per GB moved (client and server together), and the time a new
# connection through each line takes from connect to the first byte of nginx's answer (median
# of 20). TLSMirror runs twice: plain, and with sequence watermarking and record padding. No
# other program speaks TLSMirror, so the Trojan pair is the yardstick. The summary gives the
# ratios against the goals: TLSMirror at least 0.8x Trojan-TLS's MB/s, CPU per GB at most 1.5x,
# first byte at most 1.5x; watermarking and padding at least 0.9x of the plain TLSMirror MB/s.
# The machine's load is printed at the start and the end.
# Usage: bench/tlsmirror.sh [seconds per measurement]
# NV_BENCH_BUILD=<tree>: a configured tree with NV_BENCH=ON (build/release after
# `cmake --preset release -DNV_BENCH=ON`) instead of the optimised tree of bench/shadowsocks.sh.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/ss2022_yardstick.sh
source bench/ss2022_yardstick.sh
require_tools iperf3 nginx openssl python3 ss
seconds="${1:-5}"
build_optimised_tree shadowsocks_core_driver
make_work_dir

name=tlsmirror.bench.test
make_self_signed_cert "$name"
iperf_port=$(free_port)
start_iperf_server "$iperf_port"

# nginx: the TLS 1.3 site behind the TLSMirror listener, and a plain HTTP port that both lines
# reach for the first-byte figure.
site_port=$(free_port)
http_port=$(free_port)
mkdir -p "$work/www"
echo "bench site" > "$work/www/index.html"
chmod 755 "$work"
chmod -R a+rX "$work/www" "$work/cert.pem" "$work/key.pem"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$site_port ssl http2;
    ssl_protocols TLSv1.3;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
  }
  server {
    listen 127.0.0.1:$http_port;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
wait_port "$site_port"
wait_port "$http_port"

pem() { python3 -c 'import json, sys; print(json.dumps(open(sys.argv[1]).read()))' "$1"; }
uuid=5c1f3a9e-2b7d-4e8f-9a61-0d2c4b6e8f10
key=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=
start_core_pair trojan "\"type\":\"trojan\",\"users\":[{\"username\":\"bench\",
  \"password\":\"bench-password\"}],\"certificate\":$(pem "$work/cert.pem"),
  \"private-key\":$(pem "$work/key.pem")" \
  "\"type\":\"trojan\",\"password\":\"bench-password\",\"sni\":\"$name\",\"skip-cert-verify\":true" \
  "$http_port"
# <row> <extra members of the TLSMirror blocks of both ends>
start_mirror_pair() {
  local row=$1 extra=$2
  start_core_pair "$row" "\"type\":\"vmess\",\"users\":[{\"username\":\"bench\",\"uuid\":\"$uuid\",
    \"alterId\":0}],\"tlsmirror-config\":{\"primary-key\":\"$key\",
    \"dest\":\"127.0.0.1:$site_port\"$extra}" \
    "\"type\":\"vmess\",\"uuid\":\"$uuid\",\"alterId\":0,\"cipher\":\"zero\",\"tls\":true,
    \"servername\":\"$name\",\"skip-cert-verify\":true,\"alpn\":[\"h2\",\"http/1.1\"],
    \"tlsmirror-opts\":{\"primary-key\":\"$key\"$extra}" \
    "$http_port"
}
start_mirror_pair mirror ""
start_mirror_pair mirror_wp ",\"sequence-watermarking-enabled\":true,
  \"transport-layer-padding\":{\"enabled\":true}"

echo "load at start: $(uptime)"
printf '%-10s %-9s %10s %16s\n' row direction "MB/s" "CPU s/GB c+s"
for row in trojan mirror mirror_wp; do
  client_pid="${row}_client_pid" server_pid="${row}_server_pid" port="${row}_port"
  for direction in upload download; do
    reverse=""
    [ "$direction" = download ] && reverse="-R"
    streams=1
    measure_through "${!client_pid}" "${!server_pid}" "${!port}"
    mbs=$(python3 -c "print(f'{$measured / 8e6:.1f}')")
    cpu=$(python3 -c "
a, b = '$cpus'.split('/'); gb = $measured * $seconds / 8e9
print(f'{(float(a) + float(b)) * $seconds / gb:.2f}' if gb > 0 else 'inf')")
    printf '%-10s %-9s %10s %16s\n' "$row" "$direction" "$mbs" "$cpu"
    echo "$row $direction $mbs $cpu" >> "$work/results"
  done
  second="${row}_second_port"
  echo "$row first $(first_byte_ms "${!second}" || true)" >> "$work/first"
done
while read -r row _ ms; do
  printf '%-10s first byte %8s ms\n' "$row" "$ms"
done < "$work/first"
echo "load at end: $(uptime)"

python3 - "$work/results" "$work/first" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    row, direction, mbs, cpu = line.split()
    rows[(row, direction)] = (float(mbs), float(cpu))
first = {}
for line in open(sys.argv[2]):
    row, _, ms = line.split()
    first[row] = float(ms) if ms != "-" else float("inf")
verdict = lambda met: "met" if met else "NOT met"
print("ratios (goals: MB/s >= 0.8, CPU s/GB <= 1.5, first byte <= 1.5 against Trojan-TLS;"
      " watermark+padding MB/s >= 0.9 of plain TLSMirror):")
for direction in ("upload", "download"):
    mirror, trojan, wp = (rows[(r, direction)] for r in ("mirror", "trojan", "mirror_wp"))
    speed, cpu, wp_speed = mirror[0] / trojan[0], mirror[1] / trojan[1], wp[0] / mirror[0]
    print(f"  {direction:<9} TLSMirror/Trojan MB/s {speed:.2f} {verdict(speed >= 0.8)},"
          f" CPU s/GB {cpu:.2f} {verdict(cpu <= 1.5)};"
          f" watermark+padding/plain MB/s {wp_speed:.2f} {verdict(wp_speed >= 0.9)},"
          f" CPU s/GB {wp[1] / mirror[1]:.2f}")
ttfb = first["mirror"] / first["trojan"]
print(f"  first byte TLSMirror/Trojan {ttfb:.2f} {verdict(ttfb <= 1.5)}"
      f" (watermark+padding/Trojan {first['mirror_wp'] / first['trojan']:.2f})")
PY
