# shellcheck shell=bash
# Shared by the benches that run the real core, or a program of their own, beside a peer (sourced,
# not run): the optimised tree they build in, their work directory and its cleanup, starting a
# core and an nginx, their port helpers and the iperf3 and CPU figures they print.

# shellcheck source=bench/require_tools.sh
source "$(dirname "${BASH_SOURCE[0]}")/require_tools.sh"

# Configures and builds the optimised tree (Release, frame pointers kept for profiles) with the
# given targets, and sets `build` to it. NV_BENCH_BUILD=<tree> takes an already configured tree
# with NV_BENCH=ON instead.
build_optimised_tree() {
  build="${NV_BENCH_BUILD:-build/bench-shadowsocks}"
  if [ -z "${NV_BENCH_BUILD:-}" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON -DNV_BUILD_APP=OFF \
      -DNV_WERROR=OFF -DCMAKE_CXX_FLAGS="-fno-omit-frame-pointer" >/dev/null
  fi
  cmake --build "$build" -j "${NV_JOBS:-3}" --target "$@" >/dev/null
}

# Configures the optimised tree <dir> (Release, benches on, no app) with the C++ flags <flags>
# and builds the targets given after them with NV_JOBS jobs (default <jobs>); sets `build`.
# NV_BENCH_BUILD=<tree> takes an already configured tree with NV_BENCH=ON instead (the release
# preset's, say), so that a bench needs no optimised tree of its own.
build_release_tree() {
  local dir=$1 jobs=$2 flags=$3
  shift 3
  build="${NV_BENCH_BUILD:-$dir}"
  if [ -z "${NV_BENCH_BUILD:-}" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON -DNV_BUILD_APP=OFF \
      -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  fi
  cmake --build "$build" -j "${NV_JOBS:-$jobs}" --target "$@" >/dev/null
}

# The run's scratch directory `work` and the list `pids` of the processes it starts: at exit the
# processes are stopped and the directory goes. A bench with more to undo traps a cleanup of its
# own that calls stop_started.
make_work_dir() {
  work=$(mktemp -d)
  pids=()
  trap remove_work_dir EXIT
}

# make_work_dir for a bench that may record a profile: a perf started meanwhile (its pid in
# `perf_pid`) is stopped with SIGINT at exit, so that it writes its file, before the rest goes.
make_work_dir_with_perf() {
  make_work_dir
  perf_pid=""
  trap 'stop_perf; remove_work_dir' EXIT
}

# Records the CPU profile of <pid> into NV_BENCH_PERF when that is set, with the given perf
# options besides -g (for example -e cpu-clock); `perf_pid` is the recorder.
record_perf_of() {
  local pid=$1
  shift
  if [ -n "${NV_BENCH_PERF:-}" ]; then
    perf record -q "$@" -g -p "$pid" -o "$NV_BENCH_PERF" > "$work/perf.log" 2>&1 &
    perf_pid=$!
  fi
}

stop_perf() {
  if [ -n "$perf_pid" ]; then kill -INT "$perf_pid" 2>/dev/null || true; wait "$perf_pid" || true; fi
}

# Stops every process in `pids` and waits for them.
stop_started() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

remove_work_dir() {
  stop_started
  rm -rf "$work"
}

# nginx on 127.0.0.1:<port> serving the files of "$work/www" with <workers> worker processes
# (default 1), no access log, sendfile, and keep-alive connections never closed for their number
# of requests. Makes the work directory readable to the workers, which may run as another user.
# Adds nginx to `pids`.
start_nginx() {
  local port=$1 workers=${2:-1}
  chmod 755 "$work"
  chmod -R a+rX "$work/www"
  cat > "$work/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" &
  pids+=($!)
}

# An iperf3 server on <port>, its output in "$work/<name>.log" (name: iperf3 by default). Adds
# it to `pids`.
start_iperf_server() {
  iperf3 -s -p "$1" > "$work/${2:-iperf3}.log" 2>&1 &
  pids+=($!)
}

# A self-signed P-256 certificate for the host name <name>, valid one day: "$work/cert.pem" and
# its key "$work/key.pem".
make_self_signed_cert() {
  local name=$1
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=$name" \
    -addext "subjectAltName=DNS:$name" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
}

# The cleanup of a bench that makes network namespaces: stops the started processes, deletes
# the namespaces given and removes the work directory.
remove_namespaces_and_work_dir() {
  stop_started
  for ns in "$@"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}

# Two network namespaces with their loopback up, joined by a veth pair: bv0 in <first> with
# 192.0.2.1/24, bv1 in <second> with <second address>/24.
make_veth_namespaces() {
  local first=$1 second=$2 second_ip=$3
  ip netns add "$first"
  ip netns add "$second"
  ip -n "$first" link set lo up
  ip -n "$second" link set lo up
  ip -n "$first" link add bv0 type veth peer name bv1 netns "$second"
  ip -n "$first" addr add 192.0.2.1/24 dev bv0
  ip -n "$second" addr add "$second_ip/24" dev bv1
  ip -n "$first" link set bv0 up
  ip -n "$second" link set bv1 up
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits for a listener without connecting to it: a connection through a tunnel would reach the
# iperf3 server as a stray test. Gives up after $2 tries 50 ms apart (default 200).
wait_port() {
  for _ in $(seq "${2:-200}"); do
    [ -n "$(ss -Hltn "sport = :$1")" ] && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

# Starts a core over its bridge with the Shadowsocks benchmark's driver
# (bench/shadowsocks/core_driver.cpp): configuration "$work/<name>.json", home "$work/<name>-home",
# output in "$work/<name>.out" and ".log". The second argument names the NerovikCore program to run
# (default: NV_BENCH_CORE, else the one built here). Adds the driver to `pids` and sets
# `started_pid` to the core process (the driver's child).
start_core_driver() {
  local name=$1 program=${2-${NV_BENCH_CORE:-}}
  mkdir "$work/$name-home"
  "$build/bench/shadowsocks/shadowsocks_core_driver" "$work/$name-home" "$work/$name.json" \
    ${program:+"$program"} > "$work/$name.out" 2> "$work/$name.log" &
  local driver=$!
  pids+=($driver)
  wait_for_core_driver "$name" "$driver"
}

# start_core_driver with the configuration {"mode":"rule","log-level":"warning","ipv6":false,
# <members>}, <members> being JSON object members (proxies, listeners, tunnels, rules).
start_core_config() {
  local name=$1 members=$2
  echo "{\"mode\":\"rule\",\"log-level\":\"warning\",\"ipv6\":false,$members}" > "$work/$name.json"
  start_core_driver "$name"
}

# v2ray with the configuration "$work/<name>.json", its output in "$work/<name>.log". Adds it to
# `pids` and sets `started_pid` to it.
start_v2ray() {
  local name=$1
  v2ray -config "$work/$name.json" > "$work/$name.log" 2>&1 &
  pids+=($!)
  started_pid=$!
}

# Waits until the driver <pid> started as <name> (output in "$work/<name>.out" and ".log") says
# ready, and sets `started_pid` to its core process; fails with the log when it ends first.
wait_for_core_driver() {
  local name=$1 driver=$2
  wait_ready "$name" 200 "$driver"
  started_pid=$(ps -o pid= --ppid "$driver" | tr -d ' ')
}

# Waits until "$work/<name>.out" says ready: <tries> times 50 ms apart, and no longer than the
# process <pid> runs when one is given. Fails with "$work/<name>.log" when it does not.
wait_ready() {
  local name=$1 tries=$2 pid=${3:-}
  for _ in $(seq "$tries"); do
    grep -qs ready "$work/$name.out" && break
    [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q ready "$work/$name.out" || { cat "$work/$name.log" >&2; exit 1; }
}

# Received bits per second of one iperf3 run of `seconds` through the port: <port> <streams>
# [-R for a download].
iperf_bits_per_second() {
  local port=$1 streams=$2 reverse=${3:-}
  iperf3 -c 127.0.0.1 -p "$port" -t "$seconds" -P "$streams" $reverse -J |
    python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["end"]["sum_received"]["bits_per_second"]) if "sum_received" in d["end"] else sys.exit("iperf3: " + d.get("error", "no result"))'
}

# The received bytes and bits per second of the iperf3 JSON report on the input, as
# "<bytes> <bits per second>"; fails when the report has none.
iperf_received() {
  python3 -c 'import json,sys; r=json.load(sys.stdin)["end"].get("sum_received") or sys.exit("iperf3: no result")
print(int(r["bytes"]), int(r["bits_per_second"]))'
}

# CPU seconds per GB moved: <ticks before> <ticks after> <bytes>.
cpu_seconds_per_gb() { python3 -c "print(f'{($2 - $1) / $(getconf CLK_TCK) / ($3 / 1e9):.2f}')"; }

# CPU time (user and system, in clock ticks) a process has used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Runs one measurement: <first pid> <second pid> <command...>. Sets `measured` to what the command
# prints and `cpus` to the CPUs the two processes used meanwhile, as "first/second".
measure_with_cpus() {
  local first=$1 second=$2
  shift 2
  local a1 a2 b1 b2 start end
  a1=$(cpu_ticks "$first"); b1=$(cpu_ticks "$second"); start=$(date +%s.%N)
  measured=$("$@")
  a2=$(cpu_ticks "$first"); b2=$(cpu_ticks "$second"); end=$(date +%s.%N)
  cpus=$(python3 -c "t = $(getconf CLK_TCK) * ($end - $start); print(f'{($a2 - $a1) / t:.2f}/{($b2 - $b1) / t:.2f}')")
}

# Runs <command...> for every case of a throughput table: each round (1 to `rounds`), direction
# (upload, then download) and stream count (those of `stream_counts`, default 1, then 4), with
# `round`, `direction`, `streams` and `reverse` (-R for a download, else empty) set.
for_each_case() {
  for round in $(seq "$rounds"); do
    for direction in upload download; do
      reverse=""
      [ "$direction" = download ] && reverse="-R"
      for streams in ${stream_counts:-1 4}; do
        "$@"
      done
    done
  done
}

# measure_with_cpus of <first pid> and <second pid> over one iperf3 run through <port> with the
# case's `streams` and `reverse`.
measure_through() {
  measure_with_cpus "$1" "$2" iperf_bits_per_second "$3" "$streams" "$reverse"
}

# Median milliseconds from connect to the first byte of the answer of an HTTP server (an nginx)
# reached through <port>, over 20 new connections.
first_byte_ms() {
  python3 - "$1" <<'PY'
import socket, statistics, sys, time
port = int(sys.argv[1])
times = []
for _ in range(20):
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET /index.html HTTP/1.0\r\nHost: bench\r\n\r\n")
        if not s.recv(1):
            print("-")
            sys.exit("first byte: a connection ended before its first byte")
        times.append((time.monotonic() - start) * 1000)
print(f"{statistics.median(times):.2f}")
PY
}

gbit() { python3 -c "print(f'{$1 / 1e9:.2f}')"; }
mbit() { python3 -c "print(f'{$1 / 1e6:.0f}')"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

# Prints the heading lines, then for each key of "$work/results" (every column but the last two)
# the median over the rounds of the last column but one divided by the last, one line a key in
# the order first seen: <key format> is a Python format of the key columns, e.g.
# '{0:<9} {1} stream(s)'.
print_median_ratios() {
  local key_format=$1
  shift
  python3 - "$work/results" "$key_format" "$@" <<'PY'
import statistics, sys
results, key_format, *heading = sys.argv[1:]
rows = {}
for line in open(results):
    *key, core, other = line.split()
    rows.setdefault(tuple(key), []).append(float(core) / float(other))
for text in heading:
    print(text)
for key, values in rows.items():
    print(f"  {key_format.format(*key)}: {statistics.median(values):.2f}")
PY
}
