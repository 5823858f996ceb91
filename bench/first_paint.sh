#!/usr/bin/env bash
# First paint under Xvfb: process start to the splash's first frame, beside a bare QQuickView
# with one text in the same run; prints both medians and the ratio (goal at most 1.5). Then the
# splash with the core link starting the real NerovikCore beside it: its first paint against the
# splash alone (goal at most 1.05) and the time until the core is connected.
# Usage: bench/first_paint.sh [runs]
# Builds with the optimised preset (NV_PRESET, "release" by default).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
runs="${1:-10}"
# shellcheck source=bench/preset_build.sh
source bench/preset_build.sh
build_preset 2 first_paint_bench
"$build/bench/first_paint/first_paint_bench" "$runs"
