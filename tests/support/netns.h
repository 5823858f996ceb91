#pragma once
// A network namespace owned by one test: created by the constructor, deleted (with every link
// inside it) by the destructor, so a failing test cleans up too. Names carry the process id;
// namespaces left behind by a test process that died are removed by the next one.
//
// Typical use: a server runs inside (`Start`), reachable from the host over a veth pair
// (`LinkToHost`), with `tc netem` delaying what leaves the namespace (`SetDelay`).
// Needs root and iproute2; `Unavailable()` says why a test has to skip.
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace nerovik::testing {

class NetNamespace {
 public:
  // Why namespaces cannot be made here, or "" when they can.
  static std::string Unavailable();
  // Whether the kernel offers the netem qdisc.
  static bool HasNetem();

  // Creates "nvt-<tag>-<pid>-<n>" with its loopback up. Throws std::runtime_error on failure.
  explicit NetNamespace(const std::string& tag);
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;
  ~NetNamespace();

  const std::string& Name() const { return name_; }

  // Runs a shell command inside the namespace; throws when it fails.
  void Run(const std::string& command) const;
  // `argv` prefixed with "ip netns exec <name>".
  std::vector<std::string> Inside(std::vector<std::string> argv) const;
  // A program running inside the namespace, stopped with the returned object.
  PeerProcess Start(std::vector<std::string> argv, PeerOptions options = {}) const;

  // A veth pair between the host and this namespace, on a /30 of its own.
  struct HostLink {
    std::string host_ip;    // the host's end
    std::string inside_ip;  // the namespace's end, the default route's gateway inside
    std::string inside_dev;
  };
  // Throws when the pair cannot be made.
  HostLink LinkToHost();

  // Delays every packet leaving the namespace through `dev` by `ms` milliseconds; 0 removes
  // the delay.
  void SetDelay(const std::string& dev, int ms) const;

  // While alive, sockets made by the calling thread belong to the namespace.
  class Entered {
   public:
    explicit Entered(const NetNamespace& ns);
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    ~Entered();

   private:
    int original_ = -1;
  };

 private:
  std::string name_;
  std::string host_dev_;
};

}  // namespace nerovik::testing
