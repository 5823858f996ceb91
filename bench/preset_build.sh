# shellcheck shell=bash
# Shared by the benches that build with a CMake preset (sourced, not run).

# shellcheck source=bench/require_tools.sh
source "$(dirname "${BASH_SOURCE[0]}")/require_tools.sh"

# Configures (benches on) and builds the optimised preset (NV_PRESET, "release" by default) with
# the targets given after <default jobs> (NV_JOBS overrides it), and sets `build` to the preset's
# tree.
build_preset() {
  local jobs=$1 preset="${NV_PRESET:-release}"
  shift
  build="build/$preset"
  cmake --preset "$preset" -DNV_BENCH=ON >/dev/null
  cmake --build --preset "$preset" -j "${NV_JOBS:-$jobs}" --target "$@" >/dev/null
}
