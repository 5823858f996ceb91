#!/usr/bin/env bash
# Soak of the mixed port: 500 clients at a time (half SOCKS5, half HTTP proxy requests) fetch a
# page from nginx on the loopback through the core for N minutes, each client starting its next
# request as soon as one ends. Reports the requests served, the client errors, the refusals the
# core logged as "reject loopback connection", and the core's RSS and descriptor count after the
# first minute and at the end, with their ratios (flat: close to 1).
# Usage: bench/soak.sh [minutes, default 10] [clients, default 500]
# NV_CORE=<NerovikCore> runs that core instead of building the optimised one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
PATH="$PATH:/usr/sbin"
command -v nginx >/dev/null || { echo "nginx is missing: run tools/install-deps" >&2; exit 1; }
minutes="${1:-10}"
clients="${2:-500}"
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
core="${NV_CORE:-}"
if [ -z "$core" ]; then
  build_optimised_tree NerovikCore
  core=$(find "$PWD/$build" -name NerovikCore -type f -perm -u+x | head -1)
fi
# Each client holds one descriptor here, two in the core and one in nginx.
ulimit -Sn "$(ulimit -Hn)"
[ "$(ulimit -Sn)" -ge $((clients * 2 + 1024)) ] ||
  { echo "descriptor limit $(ulimit -Sn) is too low for $clients clients" >&2; exit 1; }

make_work_dir
web=$(free_port)
mkdir -p "$work/home"
cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections $((clients * 4 + 1024)); }
http {
  access_log off;
  server {
    listen 127.0.0.1:$web;
    location = /page { return 200 "soak-page\n"; }
  }
}
CONF
nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
pids+=($!)
for _ in $(seq 50); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$web),1)" 2>/dev/null && break
  sleep 0.1
done

echo "core: $core; $clients clients for $minutes min; load: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$core" "$work" "$web" "$minutes" "$clients" <<'PY'
import asyncio, json, os, socket, subprocess, sys, threading, time

core, work, web, minutes, clients = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

# The application's side of the bridge: the core's pushed log lines are counted as they come.
bridge = socket.socket(); bridge.bind(("127.0.0.1", 0)); bridge.listen(1)
proc = subprocess.Popen([core, str(bridge.getsockname()[1])], stdout=subprocess.DEVNULL)
app, _ = bridge.accept()
refusals = 0
replies = {}
def read_bridge():
    global refusals
    pending = b""
    while True:
        data = app.recv(65536)
        if not data:
            return
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if b"reject loopback connection" in line:
                refusals += 1
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if message.get("id"):
                replies[message["id"]] = message
threading.Thread(target=read_bridge, daemon=True).start()

def call(i, method, data):
    app.sendall((json.dumps({"id": i, "method": method, "data": data}) + "\n").encode())
    for _ in range(200):
        if i in replies:
            return replies[i].get("data")
        time.sleep(0.05)
    sys.exit("no reply to " + method)

mixed = free_port()
config = {"mixed-port": mixed, "mode": "rule", "log-level": "warning", "ipv6": False,
          "rule": ["MATCH,DIRECT"]}
call("1", "initDrayl", json.dumps({"home-dir": work + "/home"}))
if call("2", "setupConfig", json.dumps({"config": config})) != "":
    sys.exit("the core refused the configuration")
call("3", "startListener", None)
call("4", "startLog", None)
for _ in range(100):
    try:
        socket.create_connection(("127.0.0.1", mixed), 1).close(); break
    except OSError:
        time.sleep(0.1)

def usage():
    with open("/proc/%d/status" % proc.pid) as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    return rss, len(os.listdir("/proc/%d/fd" % proc.pid))

served = errors = 0
host = "127.0.0.1:%d" % web
http_request = ("GET http://%s/page HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (host, host)).encode()
plain_request = ("GET /page HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % host).encode()
connect = bytes([5, 1, 0, 1, 127, 0, 0, 1, web >> 8, web & 0xff])

async def fetch(socks):
    reader, writer = await asyncio.open_connection("127.0.0.1", mixed)
    try:
        if socks:
            writer.write(b"\x05\x01\x00")
            if (await reader.readexactly(2))[1] != 0:
                return False
            writer.write(connect)
            if (await reader.readexactly(10))[1] != 0:
                return False
            writer.write(plain_request)
        else:
            writer.write(http_request)
        response = await reader.read(-1)
        return response.startswith(b"HTTP/1.1 200") and response.endswith(b"soak-page\n")
    finally:
        writer.close()

async def client(index, until):
    global served, errors
    socks = index % 2 == 0
    while time.monotonic() < until:
        try:
            ok = await asyncio.wait_for(fetch(socks), 30)
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError):
            ok = False
        if ok:
            served += 1
        else:
            errors += 1

async def soak():
    start = time.monotonic()
    until = start + minutes * 60
    tasks = [asyncio.create_task(client(i, until)) for i in range(clients)]
    first = None
    minute = 0
    while time.monotonic() < until:
        await asyncio.sleep(min(60, max(0.1, until - time.monotonic())))
        minute += 1
        rss, fds = usage()
        if first is None:
            first = (rss, fds)
        print("%5.1f min: %d served, %d client errors, %d refusals, RSS %d KiB, %d fds"
              % ((time.monotonic() - start) / 60, served, errors, refusals, rss, fds), flush=True)
    last = usage()
    await asyncio.gather(*tasks)
    return first, last

idle = usage()
first, last = asyncio.run(soak())
time.sleep(2)
after = usage()
print("idle before: RSS %d KiB, %d fds; idle after: RSS %d KiB, %d fds" % (idle + after))
print("RSS  first minute %d KiB, end %d KiB, ratio %.2f" % (first[0], last[0], last[0] / first[0]))
print("fds  first minute %d, end %d, ratio %.2f" % (first[1], last[1], last[1] / first[1]))
print("served %d, client errors %d, refused as loopback %d: %s"
      % (served, errors, refusals, "no refusal" if refusals == 0 and errors == 0 else "FAULTS"))
# The core ends when the bridge closes; one that does not is stopped.
app.close()
try:
    proc.wait(30)
except subprocess.TimeoutExpired:
    proc.kill()
    proc.wait()
PY
