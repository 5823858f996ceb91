#pragma once
// The TUIC server: on every listen address a UDP socket with a QUIC listener; proxied streams
// go to the tunnel through the shared handler and UDP packets as inbound packets, both with
// the inbound type Tuic and the authenticated user.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "listener/sockets/listener_start.h"
#include "listener/sockets/quic_servers.h"
#include "transport/tuic/server/server.h"

namespace tarsel::listener::tuic {

// The settings of a TUIC server that a "tuic" entry holds alike.
struct TuicKeys {
  std::vector<std::string> Token;            // version 4 tokens
  std::map<std::string, std::string> Users;  // version 5: UUID text to password
  std::string Certificate;
  std::string PrivateKey;
  std::string CongestionController;
  int MaxIdleTime = 0;            // milliseconds; 0: 15000
  int AuthenticationTimeout = 0;  // milliseconds; 0: 1000
  std::optional<std::vector<std::string>> ALPN;
  int MaxUdpRelayPacketSize = 0;  // 0: 1500
  int CWND = 0;                   // 0: 32
  std::string BBRProfile;
  int MaxDatagramFrameSize = 0;
  friend bool operator==(const TuicKeys&, const TuicKeys&) = default;
};

struct TuicServer : TuicKeys {
  bool Enable = false;
  std::string Listen;  // "host:port" items separated by ","
  friend bool operator==(const TuicServer&, const TuicServer&) = default;
};

class Listener {
 public:
  // Without additions the listener is a default one: inbound name "DEFAULT-TUIC". Nothing stays
  // open after a failure.
  static Result<std::shared_ptr<Listener>> New(sockets::ListenerStart start, TuicServer config);
  ~Listener();

  std::vector<common::net::conn::Addr> AddrList() const;
  Error Close();

 private:
  Listener() = default;
  sockets::QuicServers<transport::tuic::Server> servers_;
};

}  // namespace tarsel::listener::tuic
