#!/usr/bin/env bash
# Runs the multiplex suites many times on the optimised (g++ release) build and prints how many
# runs of each passed: the session and carrier tests of every framing, and the Trojan and VMess
# servers' 20 downloads over one carrier. Each run is a process of its own, so a run that aborts
# does not end the others. Run it on a loaded machine (another build, or stress-ng): the faults
# it is for showed only there. The load is printed at the start and the end.
# Usage: bench/mux_repeat.sh [runs per suite, default 200]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
runs="${1:-200}"
cmake --preset release >/dev/null 2>&1 || cmake --preset release
cmake --build --preset release -j "${NV_JOBS:-6}" --target tarsel_transport_mux__unit \
  tarsel_listener_trojan__interop tarsel_listener_vmess__interop >/dev/null

# name|program|source directory (the tests' working directory)|gtest filter
suites=(
  "mux sessions and carriers|core/transport/mux/tarsel_transport_mux__unit|core/transport/mux|*"
  "Trojan server multiplexing|core/listener/trojan/tarsel_listener_trojan__interop|core/listener/trojan|TrojanServerTest.*Multiplex*:TrojanServerTest.*Smux*"
  "VMess server multiplexing|core/listener/vmess/tarsel_listener_vmess__interop|core/listener/vmess|VmessTest.*Multiplex*"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, $runs runs per suite"
pids=()
for i in "${!suites[@]}"; do
  IFS='|' read -r name program dir filter <<<"${suites[$i]}"
  (
    cd "$dir"
    passed=0
    for ((run = 1; run <= runs; run++)); do
      if "$OLDPWD/build/release/$program" --gtest_filter="$filter" >"$work/$i.last" 2>&1; then
        passed=$((passed + 1))
      else
        cp "$work/$i.last" "$work/$i.failed-$run"
      fi
    done
    echo "$passed" >"$work/$i.passed"
  ) &
  pids+=($!)
done
wait "${pids[@]}"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for i in "${!suites[@]}"; do
  IFS='|' read -r name program dir filter <<<"${suites[$i]}"
  passed=$(cat "$work/$i.passed")
  echo "$name ($filter): $passed of $runs runs passed"
  for failed in "$work/$i".failed-*; do
    [ -e "$failed" ] || continue
    echo "  ${failed##*.}: $(grep -m3 -E 'Failure|Expected|Which is|corrupted|ERROR|Abort' "$failed" | tr '\n' ' ')"
  done
  [ "$passed" = "$runs" ] || status=1
done
exit "$status"
