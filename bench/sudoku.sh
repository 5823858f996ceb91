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
# the ratio to the 2022 pair. Goal: one-stream download over the packed downlink at least 0.5x
# the 2022 pair; the tunnel rows against the packed row (the legacy mask) of the same run: stream
# and ws downloads at least 0.8x, stream uploads at least 0.5x, poll reported. The machine's load
# is printed at the start and the end.
# Usage: bench/sudoku.sh [seconds per measurement] [rounds]
# Builds the optimised tree of bench/shadowsocks.sh (the same build directory).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/ss2022_yardstick.sh
source bench/ss2022_yardstick.sh
key=bench-sudoku-key
start_bench_beside_2022 "$@"

# A Sudoku pair: <row> <extra settings shared by listener and proxy, as JSON members> [settings of
# the proxy only].
sudoku_pair() {
  local row=$1 shared="\"type\":\"sudoku\",\"key\":\"$key\",$2" proxy_extra=${3:+,$3}
  start_core_pair "$row" "$shared" "$shared$proxy_extra"
}

sudoku_pair pure '"enable-pure-downlink":true,"padding-min":10,"padding-max":30'
sudoku_pair packed '"enable-pure-downlink":false,"padding-min":10,"padding-max":30'
sudoku_pair packed-0 '"enable-pure-downlink":false,"padding-min":0,"padding-max":0'
sudoku_pair mux '"enable-pure-downlink":false,"padding-min":10,"padding-max":30' '"multiplex":"on"'

tunnel='"enable-pure-downlink":false,"padding-min":10,"padding-max":30,"http-mask-mode"'
sudoku_pair stream "$tunnel:\"stream\""
sudoku_pair poll "$tunnel:\"poll\""
sudoku_pair ws "$tunnel:\"ws\""

measure_all_beside_2022 pure packed packed_0 mux stream poll ws
