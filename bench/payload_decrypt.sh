#!/usr/bin/env bash
# Decrypting a 5 MB subscription payload: the app's cipher against `openssl enc -d` on the same
# cipher text, in the same run. Prints the best of several runs of each and the ratio
# openssl time / app time (above 1: the app is faster). openssl's time includes its start-up,
# the app's does not include reading the file; both decode the base64 and check the padding.
# Usage: bench/payload_decrypt.sh [runs]
# Builds with the optimised preset (NV_PRESET, "release" by default).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
runs="${1:-7}"
# shellcheck source=bench/preset_build.sh
source bench/preset_build.sh
require_tools openssl python3
build_preset 3 payload_decrypt_bench

work="$(mktemp -d /tmp/nv-payload-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
key="$(openssl rand -hex 32)"
iv="$(openssl rand -hex 16)"
python3 bench/config_like_text.py "$work/plain"
openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$work/plain" -out "$work/cipher"
# The app's form: base64 of IV + cipher text on one line. openssl reads the cipher text alone.
python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]) + open(sys.argv[2], "rb").read())' \
  "$iv" "$work/cipher" | base64 -w0 >"$work/payload"
base64 -w0 "$work/cipher" >"$work/cipher.b64"

read -r app_seconds plain_bytes < <("$build/bench/payload_decrypt/payload_decrypt_bench" "$work/payload" "$key" "$runs")
[ "$plain_bytes" = "$(stat -c %s "$work/plain")" ] || { echo "the app's plain text differs in size" >&2; exit 1; }
openssl_seconds="$(python3 - "$runs" "$key" "$iv" "$work/cipher.b64" <<'PY'
import subprocess, sys, time
runs, key, iv, path = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
best = None
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key, "-iv", iv, "-a", "-A",
                    "-in", path, "-out", "/dev/null"], check=True)
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(f"{best:.6f}")
PY
)"
echo "payload: $(stat -c %s "$work/payload") base64 characters, $plain_bytes plain bytes, best of $runs"
echo "app cipher:     ${app_seconds} s"
echo "openssl enc -d: ${openssl_seconds} s"
python3 -c "import sys; print(f'ratio (openssl / app): {float(sys.argv[1]) / float(sys.argv[2]):.2f} (goal >= 0.9)')" "$openssl_seconds" "$app_seconds"
