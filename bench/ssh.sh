#!/usr/bin/env bash
# Throughput through one OpenSSH sshd on loopback, measured in the same run for:
#   the real NerovikCore (its mixed port -> the "ssh" proxy), started over its bridge by the
#     Shadowsocks benchmark's driver (bench/shadowsocks/core_driver.cpp), and
#   OpenSSH's own client as a SOCKS proxy (`ssh -D`).
# curl downloads a large file from nginx through each SOCKS port (one download, then four at
# once); every round prints both figures and the core's ratio to `ssh -D` (goal: 1.0 or more),
# the summary the median ratios. Each client uses its library's default cipher.
# Needs root: the SSH user is a throwaway account added for the run and removed after it.
# Usage: bench/ssh.sh [rounds] [file size in MiB]
# NV_BENCH_BUILD=<tree>: a configured build tree with NV_BENCH=ON to take the driver and the
#   core from (default: the optimised tree shared with bench/shadowsocks.sh).
# NV_BENCH_CORE=<path>: measures that NerovikCore program instead of the one built there.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/throughput_common.sh
source bench/throughput_common.sh
require_tools sshd ssh ssh-keygen nginx curl python3 ss useradd
[ "$(id -u)" = 0 ] || { echo "run as root (the benchmark adds a throwaway user)" >&2; exit 1; }
rounds="${1:-3}"
size_mib="${2:-512}"
build_optimised_tree shadowsocks_core_driver NerovikCore

work=$(mktemp -d)
chmod 755 "$work"
user="nvbench$$"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    pkill -TERM -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  userdel "$user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_port() {
  for _ in $(seq 200); do
    [ -n "$(ss -Hltn "sport = :$1")" ] && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  tail -n 20 "$work"/*.log >&2
  exit 1
}

http_port=$(free_port)
sshd_port=$(free_port)
ssh_socks=$(free_port)
core_socks=$(free_port)

# The destination: nginx serving one large file.
mkdir "$work/www" "$work/nginx"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/www/file"
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx; uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  sendfile on;
  server { listen 127.0.0.1:$http_port; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf" -p "$work/nginx" > "$work/nginx.log" 2>&1 &
pids+=($!)

# sshd with its own host key, and the throwaway user logging in with a key.
useradd -M -d "$work" -s /bin/sh "$user"
# No password, but not locked either ("!"): sshd without PAM refuses locked accounts.
usermod -p '*' "$user"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -f "$work/client"
cp "$work/client.pub" "$work/authorized_keys"
chmod 644 "$work/authorized_keys"
mkdir -p /run/sshd
cat > "$work/sshd_config" <<CONF
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $work/host_ed25519
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
AllowUsers $user
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
AllowTcpForwarding yes
LogLevel ERROR
CONF
"$(command -v sshd || echo /usr/sbin/sshd)" -D -e -f "$work/sshd_config" > "$work/sshd.log" 2>&1 &
pids+=($!)
sshd_pid=$!
wait_port "$sshd_port"
host_key=$(cut -d' ' -f1-2 "$work/host_ed25519.pub")

ssh -N -D "127.0.0.1:$ssh_socks" -i "$work/client" -p "$sshd_port" \
  -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \
  "$user@127.0.0.1" > "$work/ssh.log" 2>&1 &
pids+=($!)
ssh_pid=$!

python3 - "$work" "$core_socks" "$sshd_port" "$user" "$host_key" > "$work/core.json" <<'PY'
import json, sys
work, socks, sshd, user, host_key = sys.argv[1:]
print(json.dumps({
    "mixed-port": int(socks), "mode": "rule", "log-level": "warning", "ipv6": False,
    "proxies": [{"name": "ssh", "type": "ssh", "server": "127.0.0.1", "port": int(sshd),
                 "username": user, "private-key": open(f"{work}/client").read(),
                 "host-key": [host_key]}],
    "rule": ["MATCH,ssh"]}))
PY
start_core_driver core
core_pid=$started_pid
for p in "$http_port" "$ssh_socks" "$core_socks"; do
  wait_port "$p"
done

url="http://127.0.0.1:$http_port/file"
# Bytes per second of `count` downloads at once through the SOCKS port (summed); fails when a
# download did not arrive whole.
measure() {
  local port=$1 count=$2 i curls=()
  for i in $(seq "$count"); do
    curl -s --socks5 "127.0.0.1:$port" -o /dev/null -w '%{size_download} %{speed_download}\n' \
      "$url" > "$work/curl.$i" &
    curls+=($!)
  done
  wait "${curls[@]}"
  python3 - "$work" "$count" "$((size_mib * 1024 * 1024))" <<'PY'
import sys
work, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
total = 0.0
for i in range(1, count + 1):
    got, speed = open(f"{work}/curl.{i}").read().split()
    if int(got) != size:
        sys.exit(f"download {i} got {got} of {size} bytes")
    total += float(speed)
print(total)
PY
}
mbit() { python3 -c "print(f'{$1 * 8 / 1e6:.0f}')"; }

echo "load at start: $(uptime)"
printf '%-6s %-10s %14s %14s %10s %9s %9s\n' round downloads core "ssh -D" "vs ssh -D" \
  "cpu core" "cpu ssh"
for round in $(seq "$rounds"); do
  for count in 1 4; do
    # The CPU columns are the clients': the core and `ssh -D`.
    measure_with_cpus "$core_pid" "$sshd_pid" measure "$core_socks" "$count"
    core=$measured core_cpus=${cpus%%/*}
    measure_with_cpus "$ssh_pid" "$sshd_pid" measure "$ssh_socks" "$count"
    openssh=$measured ssh_cpus=${cpus%%/*}
    printf '%-6s %-10s %9s Mb/s %9s Mb/s %10s %9s %9s\n' "$round" "$count" "$(mbit "$core")" \
      "$(mbit "$openssh")" "$(ratio "$core" "$openssh")" "$core_cpus" "$ssh_cpus"
    echo "$count $core $openssh" >> "$work/results"
  done
done
echo "load at end: $(uptime)"

print_median_ratios '{0} download(s) at once' \
  "median ratio of the core to ssh -D over the rounds:"
