#!/usr/bin/env bash
# The REST controller beside nginx in one run: GET /connections while N connections (10,000 by
# default) are held open through the mixed port, median and p99 latency against nginx serving
# the same bytes; then a 1 GiB CONNECT download through the mixed port with 50 /traffic and
# /connections streams open against none. Prints the figures and the ratios.
# Usage: bench/controller.sh [connections] [requests]   (NV_CORE=path skips the release build)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
for tool in nginx curl; do
  command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin"
  command -v "$tool" >/dev/null || { echo "$tool is missing: run tools/install-deps" >&2; exit 1; }
done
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
ulimit -n $((connections * 2 + 4096)) 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
web=$(free_port)
chmod 755 "$work"  # the nginx worker runs as another user
mkdir -p "$work/www" "$work/home"
truncate -s 1G "$work/www/1g"
chmod -R a+rX "$work/www"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections $((connections + 1024)); }
worker_rlimit_nofile $((connections * 2 + 4096));
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  keepalive_timeout 3600s;
  # The held connections send nothing: without this nginx drops them after 60 s, while the
  # table is still being measured.
  client_header_timeout 3600s;
  server {
    listen 127.0.0.1:$web;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$web/1g" -r 0-0 && break; sleep 0.1; done

/usr/bin/python3 - "$core" "$work" "$web" "$connections" "$requests" <<'PY'
import asyncio, http.client, json, socket, statistics, subprocess, sys, time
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
          "rule": ["MATCH,DIRECT"]}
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

# Connections held open through the mixed port (CONNECT to nginx).
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", mixed))
    s.sendall(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (web, web))
    held.append(s)
for s in held:
    s.recv(4096)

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
print("goal median <= 50 ms: %s" % ("met" if ctl_median <= 50 else "missed"))
for s in held:
    s.close()
# The downloads start once the core has closed the held connections, so that neither
# measurement pays for that.
for _ in range(300):
    c = http.client.HTTPConnection("127.0.0.1", ctl)
    c.request("GET", "/connections")
    if json.loads(c.getresponse().read())["connections"] is None:
        break
    time.sleep(0.1)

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

quiet = max(download(), download())
busy = max(asyncio.run(with_streams(50)), asyncio.run(with_streams(50)))
print("1 GiB CONNECT download: %.0f MB/s alone, %.0f MB/s with 50 streams, ratio %.3f (goal >= 0.97)"
      % (quiet / 1e6, busy / 1e6, busy / quiet if quiet else 0))
app.close()
proc.wait(10)
PY
