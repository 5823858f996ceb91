#pragma once
// Two network namespaces, client and server, joined by two veth pairs: one link carries IPv4
// only, the other IPv6 (and a second IPv4 subnet, so a socket bound to it can reach the
// server's IPv4 address too). Netem can delay what the client sends on either link. The test
// thread moves between the namespaces; sockets keep the namespace they were made in.
#include <memory>
#include <string>

#include "support/netns.h"

namespace nerovik::testing {

class NetnsPair {
 public:
  static constexpr const char* kClientV4 = "10.213.4.1";
  static constexpr const char* kServerV4 = "10.213.4.2";
  static constexpr const char* kClientV4OnV6Link = "10.213.6.1";
  static constexpr const char* kServerV6 = "fd00:213:6::2";

  // Why the pair cannot be made here, or "" when it can.
  static std::string Unavailable() { return NetNamespace::Unavailable(); }
  static bool HasNetem() { return NetNamespace::HasNetem(); }

  NetnsPair();
  // Returns the thread to the namespace it started in, then deletes both namespaces.
  ~NetnsPair();

  void EnterClient();
  void EnterServer();

  // Delays every packet leaving the client on the IPv4 (IPv6) link; 0 removes the delay.
  void SetDelays(int v4_ms, int v6_ms);

 private:
  NetNamespace client_{"c"};
  NetNamespace server_{"s"};
  std::unique_ptr<NetNamespace::Entered> entered_;
};

}  // namespace nerovik::testing
