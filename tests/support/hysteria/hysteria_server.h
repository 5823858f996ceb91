#pragma once
// A Hysteria (version 1) server on a free loopback UDP port, running on a thread of its own:
// it checks the client hello's authentication, connects TCP requests to their destination and
// relays them, and sends the packets of UDP sessions from one socket per session. The carrier
// ("udp" or "wechat-video") and the XPlus key must match the client's.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nerovik::testing {

struct HysteriaServerOptions {
  std::string protocol = "udp";
  std::string obfs;
  std::string auth;
  // Sockets on that many free loopback ports, sharing one connection table (port hopping).
  int ports = 1;
};

class HysteriaServer {
 public:
  explicit HysteriaServer(HysteriaServerOptions options);
  ~HysteriaServer();
  HysteriaServer(const HysteriaServer&) = delete;
  HysteriaServer& operator=(const HysteriaServer&) = delete;

  uint16_t Port() const;
  // Every port, as a port list text ("p1,p2,...").
  std::string PortList() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nerovik::testing
