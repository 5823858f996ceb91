# shellcheck shell=bash
# Shared by the benches that build with a CMake preset (sourced, not run).

# Fails naming the first of the tools that is neither on the PATH nor in /usr/sbin.
require_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
      { echo "$tool is missing: run tools/install-deps" >&2; exit 1; }
  done
}

# Configures and builds the optimised preset (NV_PRESET, "release" by default) with the targets
# given after <default jobs> (NV_JOBS overrides it), and sets `build` to the preset's tree.
build_preset() {
  local jobs=$1 preset="${NV_PRESET:-release}"
  shift
  build="build/$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "${NV_JOBS:-$jobs}" --target "$@" >/dev/null
}
