#pragma once
// chronyd as an NTP server on a free loopback port: `chronyd -x` (it never touches the system
// clock) serving its local clock at stratum 8 to the clients of one address. It starts with the
// object (configuration and log in a directory of its own) and stops when the object goes away.
#include <cstdint>
#include <string>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace nerovik::testing {

class ChronyServer {
 public:
  // Only requests from `client` (a loopback address) are answered.
  explicit ChronyServer(const std::string& client = "127.0.0.1");
  ChronyServer(const ChronyServer&) = delete;
  ChronyServer& operator=(const ChronyServer&) = delete;

  // Waits (ten seconds at most) until chronyd answers a request sent from the client address.
  bool Ready();
  uint16_t Port() const { return port_; }
  std::string Log() const { return dir_.Read("chronyd.log"); }

 private:
  TempDir dir_{"nv-chrony"};
  std::string client_;
  uint16_t port_ = 0;
  PeerProcess process_;
};

// Sends one SNTP request from `source` to 127.0.0.1:port and waits `wait_ms` for a reply.
bool SntpAnswers(const std::string& source, uint16_t port, int wait_ms);

}  // namespace nerovik::testing
