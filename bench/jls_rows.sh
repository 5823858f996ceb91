# shellcheck shell=bash
# The JLS rows of the benches (sourced, not run): on loopback, the core's Trojan pair over JLS,
# its Trojan pair over plain TLS (the yardstick: no other program speaks JLS) and a second TLS
# pair whose client sends a browser hello, so runs the engine's own TLS client as the JLS client
# does and tells what that client costs from what JLS costs. Each pair's client has a second
# tunnel to an nginx for the time a new connection takes to its first byte. bench/jls.sh
# measures them beside the 2022 Shadowsocks pair, bench/shadowquic.sh on their own.

# shellcheck source=bench/ss2022_yardstick.sh
source "$(dirname "${BASH_SOURCE[0]}")/ss2022_yardstick.sh"

jls_rows=(tls tls_browser jls)

# Starts nginx and the three pairs (see start_core_pair), their tunnels to iperf3 on
# `iperf_port` and to nginx; needs `work` and the optimised tree in `build`.
start_jls_rows() {
  local name=jls.bench.test
  make_self_signed_cert "$name"
  mkdir -p "$work/www"
  echo "bench site" > "$work/www/index.html"
  local site_port
  site_port=$(free_port)
  start_nginx "$site_port"
  wait_port "$site_port"
  pem() { python3 -c 'import json, sys; print(json.dumps(open(sys.argv[1]).read()))' "$1"; }
  local users='"users":[{"username":"bench","password":"bench-password"}]'
  local certified
  certified="\"type\":\"trojan\",$users,\"certificate\":$(pem "$work/cert.pem"),
    \"private-key\":$(pem "$work/key.pem")"
  local trojan="\"type\":\"trojan\",\"password\":\"bench-password\",\"sni\":\"$name\""
  start_core_pair tls "$certified" "$trojan,\"skip-cert-verify\":true" "$site_port"
  start_core_pair tls_browser "$certified" \
    "$trojan,\"skip-cert-verify\":true,\"client-fingerprint\":\"chrome\"" "$site_port"
  # Only visitors reach "dest", and the bench sends none: nothing needs to listen there.
  start_core_pair jls "\"type\":\"trojan\",$users,\"jls-config\":{\"enable\":true,
    \"users\":[{\"username\":\"bench\",\"password\":\"jls-password\"}],\"sni\":\"$name\",
    \"dest\":\"127.0.0.1:$(free_port)\"}" \
    "$trojan,\"jls-opts\":{\"username\":\"bench\",\"password\":\"jls-password\"}" "$site_port"
}

# One case of for_each_case without a yardstick: each row's MB/s and CPU seconds per GB (client
# and server together), printed and added to "$work/results" as
# "<direction> <streams> <row> <bits per second> <CPU s/GB>".
measure_jls_rows() {
  local row client_pid server_pid port cpu
  for row in "${jls_rows[@]}"; do
    client_pid="${row}_client_pid" server_pid="${row}_server_pid" port="${row}_port"
    measure_through "${!client_pid}" "${!server_pid}" "${!port}"
    cpu=$(python3 -c "
a, b = '$cpus'.split('/'); gb = $measured * $seconds / 8e9
print(f'{(float(a) + float(b)) * $seconds / gb:.2f}' if gb > 0 else 'inf')")
    printf '%-5s %-9s %-3s %-12s %8s %12s\n' "$round" "$direction" "$streams" "$row" \
      "$(python3 -c "print(f'{$measured / 8e6:.1f}')")" "$cpu"
    echo "$direction $streams $row $measured $cpu" >> "$work/results"
  done
}

# The table of measure_jls_rows, one stream each way, between the machine's load at the start
# and the end.
measure_jls_rows_one_stream() {
  echo "load at start: $(uptime)"
  printf '%-5s %-9s %-3s %-12s %8s %12s\n' round direction n row "MB/s" "CPU s/GB c+s"
  stream_counts=1 for_each_case measure_jls_rows
  echo "load at end: $(uptime)"
}

# Each row's median time to the first byte, printed and written to "$work/first" as
# "<row> <ms>".
measure_jls_first_bytes() {
  local row second ms
  for row in "${jls_rows[@]}"; do
    second="${row}_second_port"
    ms=$(first_byte_ms "${!second}" || true)
    printf '%-12s first byte %8s ms\n' "$row" "$ms"
    echo "$row $ms" >> "$work/first"
  done
}

# The summary of "$work/results" (whatever the two figures of a line are, JLS over TLS of each)
# and "$work/first" against the goals.
print_jls_summary() {
  python3 - "$work/results" "$work/first" <<'PY'
import statistics, sys
cases = {}
for line in open(sys.argv[1]):
    direction, streams, row, speed, cpu = line.split()
    cases.setdefault((direction, streams), {}).setdefault(row, []).append((float(speed), float(cpu)))
first = {}
for line in open(sys.argv[2]):
    row, ms = line.split()
    first[row] = float(ms) if ms != "-" else float("inf")
print("median over the rounds, JLS/TLS: speed (goal: >= 0.95), CPU s/GB (goal: <= 1.1);"
      " in brackets JLS/TLS with the browser hello")
verdict = lambda met: "met" if met else "NOT met"
ratios = lambda rows, other, i: statistics.median(
    j[i] / t[i] for j, t in zip(rows["jls"], rows[other]))
for (direction, streams), rows in cases.items():
    speed, cpu = ratios(rows, "tls", 0), ratios(rows, "tls", 1)
    print(f"  {direction:<9} {streams} stream(s): speed {speed:.2f} {verdict(speed >= 0.95)}"
          f" [{ratios(rows, 'tls_browser', 0):.2f}], CPU s/GB {cpu:.2f} {verdict(cpu <= 1.1)}"
          f" [{ratios(rows, 'tls_browser', 1):.2f}]")
ttfb = first["jls"] / first["tls"]
print(f"  first byte JLS/TLS {ttfb:.2f} {verdict(ttfb <= 1.2)}"
      f" [{first['jls'] / first['tls_browser']:.2f}]")
PY
}
