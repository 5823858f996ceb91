#!/usr/bin/env bash
# Scrolling under Xvfb: the Lines page with 500 lines and a bare ListView of 500 text rows, each
# scrolled by the same wheel events in one run, frame times from the app's performance recorder;
# prints both p99 frame times and their ratio (goals: p99 within 16.7 ms, ratio at most 1.5).
# Usage: bench/lines_scroll.sh [seconds per view]
# Builds with the optimised preset (NV_PRESET, "release" by default).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-5}"
# shellcheck source=bench/preset_build.sh
source bench/preset_build.sh
build_preset 2 lines_scroll_bench
"$build/bench/lines_scroll/lines_scroll_bench" "$seconds"
