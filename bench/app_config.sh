#!/usr/bin/env bash
# Applying a 5 MB, 5,000-proxy subscription to the real core along the app's own path: the YAML
# read, the configuration build, the JSON encoding, setupConfig and the groups read back. Prints
# each stage's wall time and longest GUI-thread stall (goal under 16 ms; reshaping under 20 ms)
# beside the stall of the idle GUI thread in the same run, and the app's and the core's resident
# memory (goal under 150 MB for the app).
# Usage: bench/app_config.sh [proxies]
# Builds with the optimised preset (NV_PRESET, "release" by default).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
proxies="${1:-5000}"
# shellcheck source=bench/preset_build.sh
source bench/preset_build.sh
build_preset 3 app_config_bench NerovikCore
"$build/bench/app_config/app_config_bench" "$build/runner/NerovikCore" "$proxies" | grep -v '^\[Nerovik\]'
