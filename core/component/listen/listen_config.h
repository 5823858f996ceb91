#pragma once
// How every listener opens its socket: the host is pre-resolved ("localhost" only; other names
// are refused), then the socket gets the engine-wide fast-open, multipath and keep-alive
// settings (the keep-alive ones pass on to every connection it accepts) and the listener's
// routing mark.
#include <atomic>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/listener.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::component::listen {

void SetTfo(bool on);
bool Tfo();
void SetMPTCP(bool on);
bool MPTCP();

// "localhost" becomes the loopback of the network's family; any other host must be an IP
// literal ("invalid network address: %s"). Networks outside tcp/udp/ip keep the address.
Result<std::string> PreResolve(const std::string& network, const std::string& address);

class ListenConfig {
 public:
  void SetRouteMark(int mark) { route_mark_ = mark; }
  int RouteMark() const { return route_mark_; }

  Result<common::net::conn::ListenerPtr> Listen(common::net::conn::Executor ex,
                                                const std::string& network,
                                                const std::string& address) const;
  Result<common::net::conn::PacketConnPtr> ListenPacket(common::net::conn::Executor ex,
                                                        const std::string& network,
                                                        const std::string& address) const;

 private:
  int route_mark_ = 0;
};

inline ListenConfig NewListenConfig() {
  return {};
}

}  // namespace tarsel::component::listen
