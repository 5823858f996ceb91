#include "support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace nerovik::testing {
namespace {

constexpr const char* kPrefix = "nvt-";

void RunOrThrow(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("command failed: " + command);
  }
}

// Servers still running inside would keep the namespace and its links alive after the name is
// gone; they were started by the namespace's owner, so they go with it.
void Delete(const std::string& name) {
  std::stringstream pids(Shell("ip netns pids " + name + " 2>/dev/null"));
  for (std::string inside; pids >> inside;) {
    if (!inside.empty() && inside.find_first_not_of("0123456789") == std::string::npos) {
      ::kill(static_cast<pid_t>(std::stol(inside)), SIGKILL);
    }
  }
  std::system(("ip netns del " + name + " >/dev/null 2>&1").c_str());
}

// Namespaces named after a process that no longer exists are left over from a crash.
void RemoveLeftovers() {
  std::stringstream list(Shell("ip netns list 2>/dev/null"));
  std::string line;
  while (std::getline(list, line)) {
    const std::string name = line.substr(0, line.find(' '));
    if (name.rfind(kPrefix, 0) != 0) continue;
    // nvt-<tag>-<pid>-<n>
    const size_t last = name.rfind('-');
    if (last == std::string::npos || last == 0) continue;
    const size_t before = name.rfind('-', last - 1);
    if (before == std::string::npos) continue;
    const std::string pid_text = name.substr(before + 1, last - before - 1);
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
    if (::kill(pid, 0) == 0 || errno == EPERM) continue;
    Delete(name);
  }
}

std::atomic<int> next_index{0};

// A /30 in 10.231.0.0/16 that no host interface uses yet; the process id spreads concurrent
// test processes apart.
std::string FreeSubnet() {
  const std::string used = Shell("ip -4 -o addr show 2>/dev/null");
  const unsigned start = static_cast<unsigned>(::getpid()) * 8u;
  for (unsigned i = 0; i < 16384; ++i) {
    const unsigned block = (start + static_cast<unsigned>(next_index++) + i) % 16384u;
    const unsigned a = block / 64, b = (block % 64) * 4;
    const std::string net = "10.231." + std::to_string(a) + "." + std::to_string(b);
    const std::string host = "10.231." + std::to_string(a) + "." + std::to_string(b + 1) + "/";
    const std::string inside = "10.231." + std::to_string(a) + "." + std::to_string(b + 2) + "/";
    if (used.find(" " + host) == std::string::npos &&
        used.find(" " + inside) == std::string::npos) {
      return net;
    }
  }
  throw std::runtime_error("no free subnet for a veth pair");
}

}  // namespace

std::string NetNamespace::Unavailable() {
  if (::geteuid() != 0) return "needs root to create network namespaces";
  if (FindProgram("ip").empty() || FindProgram("tc").empty()) {
    return "needs the ip and tc tools (iproute2)";
  }
  return {};
}

bool NetNamespace::HasNetem() {
  try {
    NetNamespace probe("probe");
    probe.Run("tc qdisc add dev lo root netem delay 1ms");
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

NetNamespace::NetNamespace(const std::string& tag) {
  static const bool swept = [] {
    RemoveLeftovers();
    return true;
  }();
  (void)swept;
  const int n = next_index++;
  name_ = std::string(kPrefix) + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n);
  RunOrThrow("ip netns add " + name_);
  try {
    RunOrThrow("ip -n " + name_ + " link set lo up");
  } catch (...) {
    std::system(("ip netns del " + name_ + " >/dev/null 2>&1").c_str());
    throw;
  }
}

NetNamespace::~NetNamespace() {
  // Deleting the namespace removes its end of every veth pair, and with it the host's end.
  Delete(name_);
  if (!host_dev_.empty()) std::system(("ip link del " + host_dev_ + " >/dev/null 2>&1").c_str());
}

void NetNamespace::Run(const std::string& command) const {
  // The whole command line runs in its own shell inside the namespace: handed to `ip netns exec`
  // unwrapped, everything after a "&&" or ";" would run in the host's namespace.
  std::string quoted = "'";
  for (char c : command)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  RunOrThrow("ip netns exec " + name_ + " sh -c " + quoted);
}

std::vector<std::string> NetNamespace::Inside(std::vector<std::string> argv) const {
  std::vector<std::string> out = {"ip", "netns", "exec", name_};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

PeerProcess NetNamespace::Start(std::vector<std::string> argv, PeerOptions options) const {
  return PeerProcess(Inside(std::move(argv)), std::move(options));
}

NetNamespace::HostLink NetNamespace::LinkToHost() {
  if (!host_dev_.empty()) throw std::runtime_error("namespace " + name_ + " has a host link");
  const std::string net = FreeSubnet();
  const std::string prefix = net.substr(0, net.rfind('.') + 1);
  const int base = std::stoi(net.substr(net.rfind('.') + 1));
  HostLink link;
  link.host_ip = prefix + std::to_string(base + 1);
  link.inside_ip = prefix + std::to_string(base + 2);
  link.inside_dev = "veth0";
  // Host interface names have at most 15 characters and must not clash between processes.
  const std::string host_dev =
      "nv" + std::to_string(::getpid()) + "h" + std::to_string(next_index++ % 100);
  RunOrThrow("ip link add " + host_dev + " type veth peer name " + link.inside_dev + " netns " +
             name_);
  host_dev_ = host_dev;
  RunOrThrow("ip addr add " + link.host_ip + "/30 dev " + host_dev);
  RunOrThrow("ip link set " + host_dev + " up");
  RunOrThrow("ip -n " + name_ + " addr add " + link.inside_ip + "/30 dev " + link.inside_dev);
  RunOrThrow("ip -n " + name_ + " link set " + link.inside_dev + " up");
  RunOrThrow("ip -n " + name_ + " route add default via " + link.host_ip);
  return link;
}

void NetNamespace::SetDelay(const std::string& dev, int ms) const {
  std::system(
      ("ip netns exec " + name_ + " tc qdisc del dev " + dev + " root >/dev/null 2>&1").c_str());
  if (ms > 0) Run("tc qdisc add dev " + dev + " root netem delay " + std::to_string(ms) + "ms");
}

NetNamespace::Entered::Entered(const NetNamespace& ns) {
  original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int fd = ::open(("/var/run/netns/" + ns.Name()).c_str(), O_RDONLY | O_CLOEXEC);
  if (original_ < 0 || fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
    if (fd >= 0) ::close(fd);
    if (original_ >= 0) ::close(original_);
    throw std::runtime_error("cannot enter namespace " + ns.Name());
  }
  ::close(fd);
}

NetNamespace::Entered::~Entered() {
  ::setns(original_, CLONE_NEWNET);
  ::close(original_);
}

}  // namespace nerovik::testing
