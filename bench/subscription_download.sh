#!/usr/bin/env bash
# Updating a profile from a 5 MB encrypted subscription: the app's download, decryption,
# sealing and atomic write against `curl | openssl enc -d` on the same cipher text from the same
# nginx, in the same run (the app side is SubscriptionDownloader::updateProfileFromUrl with a
# check that answers at once: the core's check is timed apart). Prints the best of several runs
# of each and the ratio app time / pipeline time (goal at most 1.3). curl's and openssl's
# start-up count, the app's does not; the app also seals and syncs its file to the disk.
# Usage: bench/subscription_download.sh [runs]
# Builds with the optimised preset (NV_PRESET, "release" by default).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
runs="${1:-7}"
# shellcheck source=bench/preset_build.sh
source bench/preset_build.sh
require_tools openssl python3 curl nginx
build_preset 2 subscription_download_bench

work="$(mktemp -d /tmp/nv-subs-bench-XXXXXX)"
chmod 755 "$work"  # nginx's worker runs as another user
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
key="$(openssl rand -hex 32)"
iv="$(openssl rand -hex 16)"
python3 bench/config_like_text.py "$work/plain"
mkdir -p "$work/www"
openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$work/plain" -out "$work/cipher"
# The service's form: base64 of IV + cipher text on one line. openssl reads the cipher text alone.
python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]) + open(sys.argv[2], "rb").read())' \
  "$iv" "$work/cipher" | base64 -w0 >"$work/www/payload"
base64 -w0 "$work/cipher" >"$work/www/cipher.b64"

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
mkdir -p "$work/tmp"
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

read -r app_seconds plain_bytes < <("$build/bench/subscription_download/subscription_download_bench" \
  "http://127.0.0.1:$port/payload" "$key" "$runs")
[ "$plain_bytes" = "$(stat -c %s "$work/plain")" ] || { echo "the app's plain text differs in size" >&2; exit 1; }
pipeline_seconds="$(python3 - "$runs" "$key" "$iv" "http://127.0.0.1:$port/cipher.b64" "$work/out" <<'PY'
import subprocess, sys, time
runs, key, iv, url, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
best = None
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(f"curl -s '{url}' | openssl enc -d -aes-256-cbc -K {key} -iv {iv} -a -A -out '{out}'",
                   shell=True, check=True)
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(f"{best:.6f}")
PY
)"
cmp -s "$work/out" "$work/plain" || { echo "the pipeline's plain text differs" >&2; exit 1; }
echo "payload: $(stat -c %s "$work/www/payload") base64 characters, $plain_bytes plain bytes, best of $runs"
echo "app download+decrypt+seal+write: ${app_seconds} s"
echo "curl | openssl enc -d:          ${pipeline_seconds} s"
python3 -c "import sys; print(f'ratio (app / pipeline): {float(sys.argv[1]) / float(sys.argv[2]):.2f} (goal <= 1.3)')" "$app_seconds" "$pipeline_seconds"
