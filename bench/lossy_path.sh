# shellcheck shell=bash
# Shared by the benches that compare transports on a lossy path (sourced after
# bench/throughput_common.sh, not run): two network namespaces joined by two TUN devices and
# bench/hysteria2/lossy_relay.py, which drops a share of the packets each way and holds each one
# half the added delay each way, so TCP and UDP meet the same loss; cores started in them over the
# Shadowsocks bench's driver.

# start_lossy_path <tag> <client ip> <server ip> <loss %> <delay ms>: makes the work directory,
# the relay and the namespaces <tag>-c (<client ip>/24) and <tag>-s (<server ip>/24), all removed
# at exit. Sets work, pids, client_ns, server_ns, client_ip and server_ip.
start_lossy_path() {
  local tag=$1 loss=$4 delay=$5
  client_ip=$2
  server_ip=$3
  work=$(mktemp -d)
  client_ns="$tag-c" server_ns="$tag-s"
  pids=()
  trap 'remove_namespaces_and_work_dir "$client_ns" "$server_ns"' EXIT
  python3 bench/hysteria2/lossy_relay.py "${tag}a" "${tag}b" "$loss" \
    "$(python3 -c "print($delay/2)")" > "$work/relay.out" 2> "$work/relay.log" &
  pids+=($!)
  wait_ready relay 100
  ip netns add "$client_ns"
  ip netns add "$server_ns"
  ip link set "${tag}a" netns "$client_ns"
  ip link set "${tag}b" netns "$server_ns"
  ip -n "$client_ns" addr add "$client_ip/24" dev "${tag}a"
  ip -n "$server_ns" addr add "$server_ip/24" dev "${tag}b"
  for ns in "$client_ns" "$server_ns"; do
    ip -n "$ns" link set lo up
    ip -n "$ns" link set "${tag}$([ "$ns" = "$client_ns" ] && echo a || echo b)" up
  done
}

# Waits for a TCP or UDP (-u) listener in a namespace: <namespace> <port> [-u].
wait_ns_port() {
  local ns=$1 port=$2 kind=${3:--t}
  for _ in $(seq 200); do
    [ -n "$(ip netns exec "$ns" ss -Hln "$kind" "sport = :$port")" ] && return 0
    sleep 0.05
  done
  echo "nothing listens on port $port in $ns" >&2
  exit 1
}

# A core in a namespace from a configuration body, over the Shadowsocks bench's driver; sets
# `core_pid`.
# shellcheck disable=SC2154 # `build` is set by build_optimised_tree
start_ns_core() {
  local ns=$1 name=$2 body=$3
  echo "{\"mode\":\"rule\",\"log-level\":\"warning\",\"ipv6\":false,$body}" > "$work/$name.json"
  mkdir "$work/$name-home"
  ip netns exec "$ns" "$build/bench/shadowsocks/shadowsocks_core_driver" "$work/$name-home" \
    "$work/$name.json" > "$work/$name.out" 2> "$work/$name.log" &
  core_pid=$!
  pids+=("$core_pid")
  wait_ready "$name" 200
}
