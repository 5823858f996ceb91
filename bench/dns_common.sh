# shellcheck shell=bash
# Shared by the DNS benches (sourced, not run): the preset build, a free UDP port on loopback and
# the lines every unbound they start has in its server section.

# shellcheck source=bench/preset_build.sh
source "$(dirname "${BASH_SOURCE[0]}")/preset_build.sh"

free_port() { python3 -c 'import socket;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }

# The server lines of a bench's unbound: IPv4 only, in the foreground, no chroot, user switch,
# pid file or syslog, and its files in <directory>.
unbound_base_server_lines() {
  cat <<CONF
  do-ip6: no
  do-daemonize: no
  chroot: ""
  username: ""
  directory: "$1"
  pidfile: ""
  use-syslog: no
CONF
}
