#!/usr/bin/env bash
# Peak memory of parsing a large subscription, against the goal: parsing peaks at no more than
# 4x the subscription's decoded size above a fixed base of 64 MiB (the program with the outbound
# types registered and nothing parsed takes about 10 MiB; the rest is room for the allocator),
# not counting what the result holds once made (the heap still in use after the parse: the
# provider's proxies, the configuration record). Measured for Base64 share-link subscriptions
# of growing size: converted alone (entries dropped as made) and parsed by a proxy provider
# into its proxies; and, reported beside them, a YAML configuration with as many proxies read
# as "validateConfig" reads it. Prints per case the decoded size, the peak resident memory
# (VmHWM), what the result holds, the goal and the peak over the decoded size; ends with status
# 1 when a subscription misses the goal.
# Usage: bench/subscription_memory.sh [links of the largest case]
# Builds the optimised tree of bench/throughput_common.sh.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
largest="${1:-400000}"
base_mib=64
# shellcheck source=throughput_common.sh
source bench/throughput_common.sh
build_optimised_tree subscription_parse
parse=$build/bench/subscription_memory/subscription_parse

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A subscription of `links` share links of six schemes, Base64 as a whole ("links.b64"), and
# a configuration with the same proxies as a YAML "proxies" list ("config.yaml").
generate() {
  python3 - "$1" "$work" <<'PY'
import base64, json, sys
links, work = int(sys.argv[1]), sys.argv[2]
uuid = "b831381d-6324-4d53-ad4f-8cda48b30811"
out, yaml = [], ["proxies:"]
for i in range(links):
    host = f"n{i}.example.com"
    kind = i % 6
    if kind == 0:
        user = base64.urlsafe_b64encode(b"aes-256-gcm:pw%d" % i).decode().rstrip("=")
        out.append(f"ss://{user}@{host}:8388#HK%20{i}")
        yaml.append(f"  - {{name: HK {i}, type: ss, server: {host}, port: 8388, cipher: aes-256-gcm, password: pw{i}}}")
    elif kind == 1:
        body = json.dumps({"v": "2", "ps": f"VM {i}", "add": host, "port": "443", "id": uuid,
                           "aid": "0", "net": "ws", "path": "/ws", "host": host, "tls": "tls"})
        out.append("vmess://" + base64.b64encode(body.encode()).decode())
        yaml.append(f"  - {{name: VM {i}, type: vmess, server: {host}, port: 443, uuid: {uuid}, alterId: 0, cipher: auto, tls: true, network: ws, ws-opts: {{path: /ws}}}}")
    elif kind == 2:
        out.append(f"vless://{uuid}@{host}:443?security=tls&type=grpc&serviceName=g&sni={host}#JP{i}")
        yaml.append(f"  - {{name: JP{i}, type: vless, server: {host}, port: 443, uuid: {uuid}, tls: true, servername: {host}, network: grpc, grpc-opts: {{grpc-service-name: g}}}}")
    elif kind == 3:
        out.append(f"trojan://pw{i}@{host}:443?sni={host}#US{i}")
        yaml.append(f"  - {{name: US{i}, type: trojan, server: {host}, port: 443, password: pw{i}, sni: {host}}}")
    elif kind == 4:
        out.append(f"hysteria2://pw{i}@{host}:443/?sni={host}&obfs=salamander&obfs-password=o{i}#SG{i}")
        yaml.append(f"  - {{name: SG{i}, type: hysteria2, server: {host}, port: 443, password: pw{i}, sni: {host}, obfs: salamander, obfs-password: o{i}}}")
    else:
        out.append(f"socks5://user:pw{i}@{host}:1080#DE{i}")
        yaml.append(f"  - {{name: DE{i}, type: socks5, server: {host}, port: 1080, username: user, password: pw{i}}}")
text = ("\n".join(out) + "\n").encode()
open(f"{work}/links", "wb").write(text)
open(f"{work}/links.b64", "wb").write(base64.b64encode(text))
open(f"{work}/config.yaml", "w").write("\n".join(yaml) + "\n")
PY
}

mib() { echo "scale=1; $1 / 1024" | bc; }
failed=0
printf '%-40s %9s %9s %9s %10s %11s  %s\n' case decoded "peak MiB" "held MiB" "goal MiB" "peak/decoded" verdict
for links in $((largest / 40)) $((largest / 4)) "$largest"; do
  generate "$links"
  for kind in links provider config; do
    case $kind in
      links) file="$work/links.b64" label="$links links converted (Base64)" ;;
      provider) file="$work/links.b64" label="$links links into a provider's proxies" ;;
      config) file="$work/config.yaml" label="$links proxies in validateConfig" ;;
    esac
    # The size of the text parsed, after Base64 decoding.
    if [ "$kind" = config ]; then plain="$file"; else plain="$work/links"; fi
    decoded_kib=$(($(stat -c %s "$plain") / 1024))
    read -r _ start_kib peak_kib held_kib < <("$parse" "$kind" "$file")
    # The conversion keeps nothing; the provider keeps its proxies and "validateConfig" its
    # record: what the result holds afterwards (the heap in use without the file's text) is not
    # the parse's own cost.
    held_kib=$((held_kib - $(stat -c %s "$file") / 1024))
    [ "$kind" = links ] || [ "$held_kib" -lt 0 ] && held_kib=0
    goal_kib=$((base_mib * 1024 + 4 * decoded_kib + held_kib))
    verdict=ok
    if [ "$peak_kib" -gt "$goal_kib" ]; then
      if [ "$kind" = config ]; then verdict="over (reported, not a goal)"; else verdict=MISSED; failed=1; fi
    fi
    printf '%-40s %8sM %9s %9s %10s %11s  %s\n' "$label" "$(mib "$decoded_kib")" "$(mib "$peak_kib")" \
      "$(mib "$held_kib")" "$(mib "$goal_kib")" \
      "$(echo "scale=1; ($peak_kib - $start_kib) / $decoded_kib" | bc)x" "$verdict"
  done
done
exit "$failed"
