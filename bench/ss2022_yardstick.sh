# shellcheck shell=bash
# Shared by the benches of core pairs no other program speaks (sourced, not run): their
# yardstick, the core's 2022-blake3-aes-128-gcm Shadowsocks client and server, and the table that
# measures the other core pairs beside it with iperf3, case by case in the same run.

# shellcheck source=bench/throughput_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/throughput_common.sh"

# The start of such a bench, given its arguments [seconds per measurement] [rounds]: sets
# `seconds` and `rounds`, builds the optimised tree, makes the work directory, starts the iperf3
# server on `iperf_port` and the 2022 pair.
start_bench_beside_2022() {
  require_tools iperf3 python3 ss
  seconds="${1:-5}"
  rounds="${2:-1}"
  build_optimised_tree shadowsocks_core_driver
  make_work_dir
  iperf_port=$(free_port)
  start_iperf_server "$iperf_port"
  start_ss2022_pair
}

# Every case of for_each_case beside the 2022 pair for the given rows (see measure_beside_2022),
# under the table's heading and between the machine's load at the start and the end.
measure_all_beside_2022() {
  echo "load at start: $(uptime)"
  echo "Gb/s received by iperf3; s/GB = CPU seconds per GB moved, client/server"
  yardstick_row round direction n row "Gb/s" "s/GB" "/2022"
  for_each_case measure_beside_2022 "$@"
  echo "load at end: $(uptime)"
}

# A core client and server on loopback: <row> <listener members> <proxy members>, JSON object
# members besides name, address and port. The client's fixed-target tunnel reaches iperf3 through
# the server; sets ${row}_server_pid, ${row}_client_pid and ${row}_port, the tunnel's port ("-" in
# <row> turned into "_"). With a fourth argument, a port on 127.0.0.1, a second tunnel reaches
# that port through the same line, its port in ${row}_second_port.
start_core_pair() {
  local row=$1 listener=$2 proxy=$3 second_target=${4:-} server_port client_port second_port
  server_port=$(free_port)
  client_port=$(free_port)
  local tunnels="\"tcp,127.0.0.1:$client_port,127.0.0.1:$iperf_port,line\""
  if [ -n "$second_target" ]; then
    second_port=$(free_port)
    tunnels+=",\"tcp,127.0.0.1:$second_port,127.0.0.1:$second_target,line\""
    eval "${row//-/_}_second_port=$second_port"
  fi
  start_core_config "$row-server" "\"listeners\":[{\"name\":\"in\",\"listen\":\"127.0.0.1\",
    \"port\":$server_port,$listener}],\"rule\":[\"MATCH,DIRECT\"]"
  eval "${row//-/_}_server_pid=$started_pid"
  start_core_config "$row-client" "\"proxies\":[{\"name\":\"line\",\"server\":\"127.0.0.1\",
    \"port\":$server_port,$proxy}],
    \"tunnels\":[$tunnels],\"rule\":[\"MATCH,line\"]"
  eval "${row//-/_}_client_pid=$started_pid ${row//-/_}_port=$client_port"
  wait_port "$server_port"
  wait_port "$client_port"
  [ -z "$second_target" ] || wait_port "$second_port"
}

# The 2022 pair: ss_server_pid, ss_client_pid and ss_port.
start_ss2022_pair() {
  local secret='"cipher":"2022-blake3-aes-128-gcm","password":"AAECAwQFBgcICQoLDA0ODw=="'
  start_core_pair ss "\"type\":\"shadowsocks\",$secret,\"udp\":false" "\"type\":\"ss\",$secret"
}

# CPU seconds per GB of a measurement: <cpus "a/b" as measure_with_cpus gives> <bits per second>.
cpu_per_gb() {
  python3 -c "
a, b = '$1'.split('/'); gb = $2 * $seconds / 8e9
print(f'{float(a) * $seconds / gb:.1f}/{float(b) * $seconds / gb:.1f}' if gb > 0 else '-')"
}

# The ratio of the CPU seconds per GB of client and server together: <cpus> <bits per second> of
# a row, then of the 2022 pair.
cpu_per_gb_ratio() {
  python3 -c "
a, b = '$1'.split('/'); c, d = '$3'.split('/')
print(f'{(float(a) + float(b)) / (float(c) + float(d)) * $4 / $2:.2f}' if $2 > 0 else 'inf')"
}

yardstick_row() { printf '%-5s %-9s %-3s %-9s %8s %12s %10s\n' "$@"; }

# One case of for_each_case: the 2022 pair first, then each of the given rows, whose processes
# and tunnel port are ${row}_client_pid, ${row}_server_pid and ${row}_port. Prints a line for each,
# and adds "<direction> <streams> <row> <Gb/s ratio> <CPU s/GB ratio>" to "$work/results", the
# CPU of client and server together.
measure_beside_2022() {
  local base base_cpus row client_pid server_pid port
  # shellcheck disable=SC2154 # the 2022 pair's processes and port are set by start_core_pair
  measure_through "$ss_client_pid" "$ss_server_pid" "$ss_port"
  base=$measured base_cpus=$cpus
  yardstick_row "$round" "$direction" "$streams" 2022 \
    "$(gbit "$base")" "$(cpu_per_gb "$base_cpus" "$base")" 1.00
  for row in "$@"; do
    client_pid="${row}_client_pid" server_pid="${row}_server_pid" port="${row}_port"
    measure_through "${!client_pid}" "${!server_pid}" "${!port}"
    yardstick_row "$round" "$direction" "$streams" "$row" \
      "$(gbit "$measured")" "$(cpu_per_gb "$cpus" "$measured")" "$(ratio "$measured" "$base")"
    echo "$direction $streams $row $(ratio "$measured" "$base")" \
      "$(cpu_per_gb_ratio "$cpus" "$measured" "$base_cpus" "$base")" >> "$work/results"
  done
}
