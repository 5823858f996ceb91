#!/usr/bin/env bash
# The REST controller beside nginx in one run: GET /connections while N connections (10,000 by
# default) are held open through the core, median and p99 latency against nginx serving
# the same bytes; then a 1 GiB CONNECT download through the mixed port with 50 /traffic and
# /connections streams open against none. Prints the figures and the ratios.
# The held connections come in through the core's TUN device: a listener's connection costs the
# core two descriptors (its own and the one it dials), and local listeners stop accepting at
# the share of RLIMIT_NOFILE that leaves room for both, 8,750 at a hard limit of 20,000 (which a
# container without CAP_SYS_RESOURCE cannot raise). The device's connections cost one. So the
# run uses two network namespaces joined by a veth pair: nginx on 192.0.2.10 in one; the core
# (TUN, auto-route), the clients and a second nginx on the loopback (its own figure and the
# downloads) in the other.
# Usage: bench/controller.sh [connections] [requests]   (as root; NV_CORE=path skips the build)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
PATH="$PATH:/usr/sbin"
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools nginx curl ip
[ "$(id -u)" = 0 ] || { echo "bench/controller.sh needs root (namespaces, a TUN device)" >&2; exit 1; }
connections="${1:-10000}"
requests="${2:-200}"
core="${NV_CORE:-}"
if [ -z "$core" ]; then
  build=build/bench-controller
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_APP=OFF \
    -DCMAKE_CXX_FLAGS="-Wno-error=restrict -Wno-error=array-bounds -Wno-error=stringop-overflow" \
    >/dev/null
  cmake --build "$build" -j "${NV_JOBS:-3}" --target NerovikCore >"$build/core.log" 2>&1 ||
    { tail -30 "$build/core.log" >&2; exit 1; }
  core=$(find "$build" -name NerovikCore -type f -perm -u+x | head -1)
fi
# Raised as far as this process may (every process below inherits it); the core needs one
# descriptor per held connection, the client and nginx one each.
want=$((connections * 2 + 4096))
[ "$(ulimit -Hn)" = unlimited ] || [ "$(ulimit -Hn)" -ge "$want" ] || ulimit -Hn "$want" 2>/dev/null ||
  true
ulimit -Sn "$want" 2>/dev/null || ulimit -Sn "$(ulimit -Hn)"
[ "$(ulimit -Sn)" -ge $((connections + 1024)) ] ||
  { echo "descriptor limit $(ulimit -Sn) is too low for $connections connections" >&2; exit 1; }
echo "descriptor limit $(ulimit -Sn) (hard $(ulimit -Hn)); load: $(cut -d' ' -f1-3 /proc/loadavg)"

ns_core="nvb-ctlc-$$"
ns_srv="nvb-ctls-$$"
make_work_dir
cleanup() {
  remove_namespaces_and_work_dir "$ns_core" "$ns_srv"
}
trap cleanup EXIT
make_veth_namespaces "$ns_core" "$ns_srv" 192.0.2.10
ip -n "$ns_core" route add default via 192.0.2.10 dev bv0
web=8080
chmod 755 "$work"  # the nginx worker runs as another user
mkdir -p "$work/www" "$work/home"
truncate -s 1G "$work/www/1g"
chmod -R a+rX "$work/www"
# One nginx for the held connections, beyond the device; one on the loopback for its own
# figure and the downloads, the path the core's relays take in daily use.
for side in held local; do
  address=192.0.2.10
  [ "$side" = local ] && address=127.0.0.1
  cat > "$work/$side.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/$side.pid;
error_log $work/$side-error.log;
events { worker_connections $((connections + 1024)); }
worker_rlimit_nofile $(ulimit -Sn);
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  keepalive_timeout 3600s;
  # The held connections send nothing: without this nginx drops them after 60 s, while the
  # table is still being measured.
  client_header_timeout 3600s;
  server {
    listen $address:$web;
    root $work/www;
  }
}
CONF
done
ip netns exec "$ns_srv" nginx -c "$work/held.conf" -p "$work" &
pids+=($!)
ip netns exec "$ns_core" nginx -c "$work/local.conf" -p "$work" &
pids+=($!)
for address in 192.0.2.10 127.0.0.1; do
  for _ in $(seq 50); do
    ip netns exec "$ns_core" curl -s -o /dev/null "http://$address:$web/1g" -r 0-0 && break
    sleep 0.1
  done
done

ip netns exec "$ns_core" /usr/bin/python3 - "$core" "$work" "$web" "$connections" "$requests" <<'PY'
import asyncio, http.client, json, os, socket, statistics, subprocess, sys, time
import websockets

core, work, web, count, requests = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

# The application's side of the bridge: starts the core with a mixed port and a controller.
bridge = socket.socket(); bridge.bind(("127.0.0.1", 0)); bridge.listen(1)
proc = subprocess.Popen([core, str(bridge.getsockname()[1])], stdout=subprocess.DEVNULL)
app, _ = bridge.accept()
mixed, ctl = free_port(), free_port()
config = {"mixed-port": mixed, "external-controller": "127.0.0.1:%d" % ctl, "log-level": "error",
          "ipv6": False, "rule": ["MATCH,DIRECT"],
          "tun": {"enable": True, "device": "nvctl0", "stack": "mips", "auto-route": True,
                  "auto-detect-interface": True, "dns-hijack": []}}
def call(i, method, data):
    app.sendall((json.dumps({"id": i, "method": method, "data": data}) + "\n").encode())
call("1", "initDrayl", json.dumps({"home-dir": work + "/home"}))
call("2", "setupConfig", json.dumps({"config": config}))
call("3", "startListener", None)
for port in (ctl, mixed):
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), 1).close(); break
        except OSError:
            time.sleep(0.1)

for _ in range(100):
    if os.path.exists("/sys/class/net/nvctl0"):
        break
    time.sleep(0.1)
else:
    sys.exit("the core's TUN device did not appear")
time.sleep(1)  # its routes come after it

def snapshot_count():
    c = http.client.HTTPConnection("127.0.0.1", ctl)
    c.request("GET", "/connections")
    return len(json.loads(c.getresponse().read())["connections"] or [])

# Connections held open to nginx through the TUN device; measured once the core lists them all.
held = []
for _ in range(count):
    held.append(socket.create_connection(("192.0.2.10", web), 10))
for _ in range(600):
    if snapshot_count() >= count:
        break
    time.sleep(0.1)

def latencies(port, path):
    c = http.client.HTTPConnection("127.0.0.1", port)
    out, body = [], b""
    for _ in range(requests):
        t = time.perf_counter()
        c.request("GET", path)
        body = c.getresponse().read()
        out.append((time.perf_counter() - t) * 1000)
    out.sort()
    return statistics.median(out), out[int(len(out) * 0.99) - 1], body

ctl_median, ctl_p99, snapshot = latencies(ctl, "/connections")
live = len(json.loads(snapshot)["connections"] or [])
with open(work + "/www/snapshot.json", "wb") as f:
    f.write(snapshot)
web_median, web_p99, _ = latencies(web, "/snapshot.json")
print("GET /connections (%d live, %d bytes): median %.1f ms, p99 %.1f ms" % (live, len(snapshot), ctl_median, ctl_p99))
print("nginx, same bytes:                   median %.1f ms, p99 %.1f ms" % (web_median, web_p99))
print("goal median <= 50 ms with %d live: %s"
      % (count, "met" if ctl_median <= 50 and live >= count else "missed"))
for s in held:
    s.close()
# The downloads start once the core has closed the held connections, so that neither
# measurement pays for that.
closing = time.monotonic()
for _ in range(300):
    if snapshot_count() == 0:
        break
    time.sleep(0.1)
print("held connections closed after %.1f s, %d still listed"
      % (time.monotonic() - closing, snapshot_count()))

def download():
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{speed_download}", "-p", "-x",
                          "http://127.0.0.1:%d" % mixed, "http://127.0.0.1:%d/1g" % web],
                         capture_output=True, text=True).stdout
    return float(out or 0)

async def with_streams(n):
    async def stream(path):
        async with websockets.connect("ws://127.0.0.1:%d%s" % (ctl, path), max_size=None) as ws:
            while True:
                await ws.recv()
    tasks = [asyncio.create_task(stream("/traffic" if i % 2 else "/connections")) for i in range(n)]
    await asyncio.sleep(1)
    speed = await asyncio.to_thread(download)
    for t in tasks:
        t.cancel()
    return speed

# Rounds alternate, so that a change in the machine's load falls on both sides; the best of each.
quiet = busy = 0
for _ in range(3):
    quiet = max(quiet, download())
    busy = max(busy, asyncio.run(with_streams(50)))
print("1 GiB CONNECT download: %.0f MB/s alone, %.0f MB/s with 50 streams, ratio %.3f (goal >= 0.97)"
      % (quiet / 1e6, busy / 1e6, busy / quiet if quiet else 0))
app.close()
proc.wait(10)
PY
