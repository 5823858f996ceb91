# shellcheck shell=bash
# Shared by the throughput benches that run the real core over its bridge (sourced, not run):
# the optimised tree they build it in, and their port helpers.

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
