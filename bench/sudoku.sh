#!/usr/bin/env bash
# Throughput of NerovikCore Sudoku client/server pairs on loopback, measured with iperf3 (1 and 4
# parallel streams, upload and download) in the same run beside the core's
# 2022-blake3-aes-128-gcm Shadowsocks pair, with the CPU each process spent per gigabyte moved.
# No other program speaks Sudoku, so the 2022 pair is the yardstick. Rows:
#   pure         the Sudoku codec both ways, padding 10-30 %
#   packed       the packed downlink, padding 10-30 %
#   packed-0     the packed downlink without padding
#   mux          the packed downlink, padding 10-30 %, every stream in one multiplexed session
#   stream       packed as above, carried by the HTTP tunnel in stream mode (uploads and pulls)
#   poll         the same in poll mode (base64 text bodies)
#   ws           the same over one web socket
#   2022         the Shadowsocks 2022 pair
# Each row prints Gb/s received by iperf3, CPU seconds per GB of the client and the server, and
# the ratio to the 2022 pair. Then the echo table: a 64-byte request and its echo, one at a time
# over one connection, through the packed pair and each tunnel row (a second tunnel of the same
# line, to an echo server): median, 90th percentile and slowest in ms, and the median added over
# packed.
# Goal: one-stream download over the packed downlink at least 0.5x the 2022 pair; the tunnel rows
# against the packed row (the legacy mask) of the same run: stream and ws downloads at least
# 0.8x, stream uploads at least 0.5x, poll reported; a stream echo at most 10 ms over the packed
# one. The machine's load is printed at the start and the end.
# Usage: bench/sudoku.sh [seconds per measurement] [rounds]
# Builds the optimised tree of bench/shadowsocks.sh (the same build directory).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/ss2022_yardstick.sh
source bench/ss2022_yardstick.sh
key=bench-sudoku-key
start_bench_beside_2022 "$@"

# A Sudoku pair: <row> <extra settings shared by listener and proxy, as JSON members> [settings of
# the proxy only] [a port the line's second tunnel reaches].
sudoku_pair() {
  local row=$1 shared="\"type\":\"sudoku\",\"key\":\"$key\",$2" proxy_extra=${3:+,$3}
  start_core_pair "$row" "$shared" "$shared$proxy_extra" "${4:-}"
}

# An echo server on <port>: every byte back as it comes.
start_echo_server() {
  python3 -c '
import socket, sys, threading
def serve(c):
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while (b := c.recv(65536)):
        c.sendall(b)
s = socket.create_server(("127.0.0.1", int(sys.argv[1])))
while True:
    threading.Thread(target=serve, args=(s.accept()[0],), daemon=True).start()
' "$1" &
  pids+=($!)
}

# "<median> <90th percentile> <slowest>" in ms of 200 exchanges of 64 bytes through <port> (after 20 not
# counted), one at a time over one connection.
echo_round_trips() {
  python3 -c '
import socket, statistics, sys, time
c = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
c.settimeout(30)
msg, times = b"x" * 64, []
for i in range(220):
    start = time.perf_counter()
    c.sendall(msg)
    got = 0
    while got < len(msg):
        b = c.recv(len(msg) - got)
        if not b:
            sys.exit("echo: the connection ended")
        got += len(b)
    if i >= 20:
        times.append((time.perf_counter() - start) * 1000)
q = statistics.quantiles(times, n=10)
print(f"{statistics.median(times):.2f} {q[8]:.2f} {max(times):.2f}")
' "$1"
}

# The echo table for the given rows, their second tunnels in ${row}_second_port; the first row
# is the one the others are compared with.
measure_echoes() {
  local base="" row port median p90 slowest
  echo "echo: 64 bytes and back, ms; added = median over the first row"
  printf '%-9s %8s %8s %8s %8s\n' row median p90 slowest added
  for row in "$@"; do
    port="${row}_second_port"
    read -r median p90 slowest < <(echo_round_trips "${!port}")
    [ -n "$base" ] || base=$median
    printf '%-9s %8s %8s %8s %8s\n' "$row" "$median" "$p90" "$slowest" \
      "$(python3 -c "print(f'{$median - $base:.2f}')")"
  done
}

echo_port=$(free_port)
start_echo_server "$echo_port"
wait_port "$echo_port"

sudoku_pair pure '"enable-pure-downlink":true,"padding-min":10,"padding-max":30'
sudoku_pair packed '"enable-pure-downlink":false,"padding-min":10,"padding-max":30' "" "$echo_port"
sudoku_pair packed-0 '"enable-pure-downlink":false,"padding-min":0,"padding-max":0'
sudoku_pair mux '"enable-pure-downlink":false,"padding-min":10,"padding-max":30' '"multiplex":"on"'

tunnel='"enable-pure-downlink":false,"padding-min":10,"padding-max":30,"http-mask-mode"'
sudoku_pair stream "$tunnel:\"stream\"" "" "$echo_port"
sudoku_pair poll "$tunnel:\"poll\"" "" "$echo_port"
sudoku_pair ws "$tunnel:\"ws\"" "" "$echo_port"

measure_all_beside_2022 pure packed packed_0 mux stream poll ws
measure_echoes packed stream poll ws
