#pragma once
// Test fixture: two network namespaces joined by two veth pairs, one for each family, with
// optional netem delays on the client side. The test thread enters either namespace; sockets
// keep the namespace they were made in.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarsel::component::dialer::testing {

class NetnsPair {
 public:
  static constexpr const char* kClientV4 = "10.213.4.1";
  static constexpr const char* kServerV4 = "10.213.4.2";
  static constexpr const char* kClientV4OnV6Link = "10.213.6.1";
  static constexpr const char* kServerV6 = "fd00:213:6::2";

  // Why the fixture cannot run here, or "" when it can.
  static std::string Unavailable() {
    if (::geteuid() != 0) return "needs root to create network namespaces";
    if (std::system("command -v ip >/dev/null 2>&1 && command -v tc >/dev/null 2>&1") != 0) {
      return "needs the ip and tc tools (iproute2)";
    }
    return {};
  }

  NetnsPair() {
    std::string id = std::to_string(::getpid());
    client_ = "nvnb-c-" + id;
    server_ = "nvnb-s-" + id;
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const std::string c = " -n " + client_ + " ", s = " -n " + server_ + " ";
    std::vector<std::string> script = {
        "ip netns add " + client_,
        "ip netns add " + server_,
        "ip link add v4c address 02:00:00:00:04:01 netns " + client_ +
            " type veth peer name v4s address 02:00:00:00:04:02 netns " + server_,
        "ip link add v6c address 02:00:00:00:06:01 netns " + client_ +
            " type veth peer name v6s address 02:00:00:00:06:02 netns " + server_,
        "ip" + c + "addr add 10.213.4.1/24 dev v4c",
        "ip" + s + "addr add 10.213.4.2/24 dev v4s",
        "ip" + c + "addr add 10.213.6.1/24 dev v6c",
        "ip" + s + "addr add 10.213.6.2/24 dev v6s",
        "ip" + c + "-6 addr add fd00:213:6::1/64 dev v6c nodad",
        "ip" + s + "-6 addr add fd00:213:6::2/64 dev v6s nodad",
        "ip" + c + "link set lo up",
        "ip" + s + "link set lo up",
        "ip" + c + "link set v4c up",
        "ip" + c + "link set v6c up",
        "ip" + s + "link set v4s up",
        "ip" + s + "link set v6s up",
        // Fixed neighbours, so that no address resolution adds to the measured delays.
        "ip" + c + "neigh replace 10.213.4.2 lladdr 02:00:00:00:04:02 dev v4c nud permanent",
        "ip" + c + "neigh replace 10.213.6.2 lladdr 02:00:00:00:06:02 dev v6c nud permanent",
        "ip" + c + "-6 neigh replace fd00:213:6::2 lladdr 02:00:00:00:06:02 dev v6c nud permanent",
        "ip" + s + "neigh replace 10.213.4.1 lladdr 02:00:00:00:04:01 dev v4s nud permanent",
        "ip" + s + "neigh replace 10.213.6.1 lladdr 02:00:00:00:06:01 dev v6s nud permanent",
        "ip" + s + "-6 neigh replace fd00:213:6::1 lladdr 02:00:00:00:06:01 dev v6s nud permanent",
        // Only a socket bound to v6c uses this route for the server's IPv4 address.
        "ip" + c + "route add default via 10.213.6.2 dev v6c",
        "ip netns exec " + client_ + " sysctl -qw net.ipv4.tcp_fastopen=3",
        "ip netns exec " + server_ + " sysctl -qw net.ipv4.tcp_fastopen=3",
        "ip netns exec " + server_ + " sysctl -qw net.ipv4.conf.all.rp_filter=0",
        "ip netns exec " + server_ + " sysctl -qw net.ipv4.conf.v6s.rp_filter=0",
    };
    for (const auto& cmd : script)
      Run(cmd);
  }

  ~NetnsPair() {
    if (original_ >= 0) {
      ::setns(original_, CLONE_NEWNET);
      ::close(original_);
    }
    std::system(("ip netns del " + client_ + " 2>/dev/null").c_str());
    std::system(("ip netns del " + server_ + " 2>/dev/null").c_str());
  }

  void EnterClient() { Enter(client_); }
  void EnterServer() { Enter(server_); }

  // Whether the kernel offers the netem qdisc for delays.
  bool HasNetem() {
    std::string base = "ip netns exec " + client_ + " tc qdisc ";
    bool ok = std::system((base + "add dev v4c root netem delay 1ms >/dev/null 2>&1").c_str()) == 0;
    std::system((base + "del dev v4c root >/dev/null 2>&1").c_str());
    return ok;
  }

  // Delays every packet leaving the client on the IPv4 (IPv6) link; 0 removes the delay.
  void SetDelays(int v4_ms, int v6_ms) {
    SetDelay("v4c", v4_ms);
    SetDelay("v6c", v6_ms);
  }

 private:
  void SetDelay(const std::string& dev, int ms) {
    std::string base = "ip netns exec " + client_ + " tc qdisc ";
    std::system((base + "del dev " + dev + " root >/dev/null 2>&1").c_str());
    if (ms > 0) Run(base + "add dev " + dev + " root netem delay " + std::to_string(ms) + "ms");
  }

  static void Run(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null").c_str()) != 0) {
      throw std::runtime_error("command failed: " + cmd);
    }
  }

  void Enter(const std::string& name) {
    int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("cannot enter namespace " + name);
    }
    ::close(fd);
  }

  std::string client_;
  std::string server_;
  int original_ = -1;
};

}  // namespace tarsel::component::dialer::testing
