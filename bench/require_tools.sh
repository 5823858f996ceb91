# shellcheck shell=bash
# Shared by the benches (sourced, not run, through bench/throughput_common.sh or
# bench/preset_build.sh).

# Fails naming the first of the tools that is neither on the PATH nor in /usr/sbin.
require_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
      { echo "$tool is missing: run tools/install-deps" >&2; exit 1; }
  done
}
