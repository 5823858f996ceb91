#!/usr/bin/env bash
# HTTP/3 downloads over loopback with the own QUIC client and server (bench/quic/quic_peer_bench)
# and ngtcp2's (Debian's gtlsclient and gtlsserver), side by side in each round:
#   bulk: own client <- own server, gtlsclient <- gtlsserver, and the two cross pairs; prints
#     each rate and the ratio own pair / ngtcp2 pair (goal: at least 1.0);
#   loss: gtlsclient drops 1 % and then 5 % of the packets it sends and receives (the kernel here
#     has no netem; the client's own loss options hit both senders alike) while downloading from
#     the own server with each of its controllers and from gtlsserver with cubic and bbr; prints
#     each rate and each controller's ratio to ngtcp2's cubic and bbr (goal: own "bbr" at least
#     ngtcp2's bbr).
# Every download is checked byte for byte against the served file. Rates are whole-process wall
# times (start, handshake, transfer, writing the file to tmpfs) for every client alike. The
# summary gives the median of each ratio over the rounds, and the load average at start and end.
# Usage: bench/quic.sh [MiB in bulk] [MiB under loss] [rounds]
# NV_BENCH_PERF=<file>: records a perf profile (call graphs) of the own server over its bulk
# downloads into <file> (`perf report -i <file>`).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools gtlsserver gtlsclient openssl python3 sha256sum
bulk_mib="${1:-100}"
loss_mib="${2:-10}"
rounds="${3:-3}"
own_controllers=(bbr bbr_oskel_v2 bbr_oskel_v1 cubic new_reno)
ngtcp2_controllers=(cubic bbr)
build_optimised_tree quic_peer_bench
peer="$build/bench/quic/quic_peer_bench"

work="$(mktemp -d /dev/shm/nv-quic-bench.XXXXXX)"
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

make_self_signed_cert localhost
mkdir -p "$work/bulk" "$work/loss" "$work/dl"
head -c "$((bulk_mib << 20))" /dev/urandom >"$work/bulk/file.bin"
head -c "$((loss_mib << 20))" /dev/urandom >"$work/loss/file.bin"
declare -A want
want[bulk]="$(sha256sum <"$work/bulk/file.bin" | cut -d' ' -f1)"
want[loss]="$(sha256sum <"$work/loss/file.bin" | cut -d' ' -f1)"

# Starts a server on a free UDP port (sets server_pid, port): own <set> <controller> or
# ngtcp2 <set> <cc>. UDP has no listening state to wait for: the own server says "ready", and
# gtlsserver is given the time it takes to bind.
start_server() {
  port="$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  if [ "$1" = own ]; then
    local prefix=()
    [ -n "${NV_BENCH_PERF:-}" ] && [ "$2" = bulk ] && prefix=(perf record -g -o "$NV_BENCH_PERF" --)
    "${prefix[@]}" "$peer" serve "$port" "$work/cert.pem" "$work/key.pem" "$work/$2/file.bin" "$3" \
      >"$work/server.out" 2>"$work/server.log" &
    server_pid=$!
    for _ in $(seq 100); do grep -q ready "$work/server.out" 2>/dev/null && return 0; sleep 0.05; done
    echo "own server did not start" >&2; cat "$work/server.log" >&2; exit 1
  fi
  gtlsserver -q -d "$work/$2" --cc="$3" 127.0.0.1 "$port" "$work/key.pem" "$work/cert.pem" \
    >"$work/server.log" 2>&1 &
  server_pid=$!
  sleep 0.3
}

# Downloads /file.bin of <set> with client own or ngtcp2 [loss]; prints MB/s, or fails the run
# when the bytes differ.
fetch() {
  local client="$1" set="$2" loss="${3:-0}" out="$work/dl/file.bin" start end
  rm -f "$out"
  start="$(date +%s%N)"
  if [ "$client" = own ]; then
    timeout 300 "$peer" fetch "$port" "$work/cert.pem" /file.bin "$out" 2>"$work/client.log" || true
  else
    timeout 300 gtlsclient -q --exit-on-all-streams-close --timeout=15s --download="$work/dl" \
      --tx-loss="$loss" --rx-loss="$loss" 127.0.0.1 "$port" "https://localhost:$port/file.bin" \
      >"$work/client.log" 2>&1 || true
  fi
  end="$(date +%s%N)"
  if [ ! -f "$out" ] || [ "$(sha256sum <"$out" | cut -d' ' -f1)" != "${want[$set]}" ]; then
    echo "download by $client from port $port ($set, loss $loss) is not byte-exact" >&2
    tail -20 "$work/client.log" "$work/server.log" >&2
    exit 1
  fi
  python3 -c "print(f'{$(stat -c %s "$out") / (($end - $start) / 1e9) / 1e6:.1f}')"
}

# One figure: server kind, set, controller, client kind, loss.
measure() {
  start_server "$1" "$2" "$3"
  local rate
  rate="$(fetch "$4" "$2" "${5:-0}")"
  stop_server
  echo "$rate"
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

echo "load at start: $(uptime)"
echo "bulk ${bulk_mib} MiB, ${loss_mib} MiB under loss, ${rounds} rounds; own server default controller vs gtlsserver default (cubic)"
declare -A ratios
for round in $(seq "$rounds"); do
  echo "== round $round"
  own_pair="$(measure own bulk default own)"
  ngtcp2_pair="$(measure ngtcp2 bulk cubic ngtcp2)"
  own_from_ngtcp2="$(measure ngtcp2 bulk cubic own)"
  ngtcp2_from_own="$(measure own bulk default ngtcp2)"
  r="$(ratio "$own_pair" "$ngtcp2_pair")"
  ratios[bulk]+=" $r"
  printf 'bulk MB/s: own<-own %s  gtlsclient<-gtlsserver %s  own<-gtlsserver %s  gtlsclient<-own %s  ratio own/ngtcp2 pair %s\n' \
    "$own_pair" "$ngtcp2_pair" "$own_from_ngtcp2" "$ngtcp2_from_own" "$r"
  for loss in 0.01 0.05; do
    declare -A theirs=()
    for cc in "${ngtcp2_controllers[@]}"; do
      theirs[$cc]="$(measure ngtcp2 loss "$cc" ngtcp2 "$loss")"
    done
    line="loss $loss MB/s: ngtcp2 cubic ${theirs[cubic]} bbr ${theirs[bbr]} |"
    for cc in "${own_controllers[@]}"; do
      ours="$(measure own loss "$cc" ngtcp2 "$loss")"
      vs_cubic="$(ratio "$ours" "${theirs[cubic]}")"
      vs_bbr="$(ratio "$ours" "${theirs[bbr]}")"
      ratios["$loss $cc cubic"]+=" $vs_cubic"
      ratios["$loss $cc bbr"]+=" $vs_bbr"
      line+=" $cc $ours (/cubic $vs_cubic, /bbr $vs_bbr)"
    done
    echo "$line"
  done
done
echo "== median ratios over $rounds rounds"
# shellcheck disable=SC2086
echo "bulk own pair / ngtcp2 pair: $(median ${ratios[bulk]}) (goal >= 1.0)"
for loss in 0.01 0.05; do
  for cc in "${own_controllers[@]}"; do
    # shellcheck disable=SC2086
    echo "loss $loss own $cc: / ngtcp2 cubic $(median ${ratios["$loss $cc cubic"]}), / ngtcp2 bbr $(median ${ratios["$loss $cc bbr"]})"
  done
done
echo "goal: own bbr / ngtcp2 bbr >= 1.0 at each loss"
echo "load at end: $(uptime)"
