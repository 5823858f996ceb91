#pragma once
// The hand-over shared by the protocol servers: once a server has decoded which destination a
// client asks for, the handler turns the stream (or each datagram) into a connection of the
// tunnel. It also serves the conventions that ride on an ordinary proxied stream and that a
// client selects by asking for a reserved domain: UDP over TCP (versions 1 and 2) and the
// two multiplexed session kinds: "sp.mux.sing-box.arpa" (smux or yamux carriers, optionally
// padded) and Mux.Cool ("v1.mux.cool"), whose inner connections come back here as connections
// of their own.
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "adapter/inbound/addition.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "constant/inbound_type.h"
#include "constant/tunnel.h"
#include "transport/socks5/addr.h"

namespace tarsel::listener::handler {

namespace conn = common::net::conn;
using Additions = std::vector<adapter::inbound::Addition>;

// How long a client may take to send the request that opens a convention (UDP over TCP v2).
inline constexpr std::chrono::seconds kRequestTimeout{30};

inline constexpr char kMuxDestination[] = "sp.mux.sing-box.arpa";
inline constexpr char kMuxCoolDestination[] = "v1.mux.cool";

// The multiplexing settings of a listener ("mux-option").
struct MuxOptions {
  // Refuse carriers whose client does not pad.
  bool padding = false;
};

// Brutal needs a kernel congestion module this build cannot use: "TCP Brutal is only
// supported on Linux" when it is enabled, so the listener is not created.
Error CheckBrutal(bool enabled);

// True for the four reserved stream destinations (the two multiplex kinds and the two UDP over
// TCP versions), compared byte for byte.
bool IsSpecialFqdn(std::string_view host);

// Always held by shared_ptr: the tasks it starts keep it alive.
class ListenerHandler : public std::enable_shared_from_this<ListenerHandler> {
 public:
  // `additions` go to every connection and datagram of the listener (its name, rules, proxy).
  ListenerHandler(std::shared_ptr<constant::Tunnel> tunnel, constant::Type type,
                  Additions additions, MuxOptions mux = {});

  // Serves one stream whose destination the server read in SOCKS form: to the tunnel, or, for
  // a reserved destination, as that convention. `extra` is applied after the listener's own
  // additions. Returns at once; the stream is served on its own executor.
  void HandleSocket(transport::socks5::AddrView target, conn::ConnPtr stream,
                    const Additions& extra = {}) const;

  // A Mux.Cool session asked for by a protocol's own command (VLESS and VMess command 3):
  // served as the destination "v1.mux.cool" would be.
  void HandleMuxCool(conn::ConnPtr stream, const Additions& extra = {}) const;

  // Reads datagrams from `pc` (each read names the datagram's destination) until it fails,
  // hands each to the tunnel as a packet of one flow per packet connection, then closes `pc`.
  // `source` is the client's address. Resolves once the reading ends. The handler must be alive
  // when the task starts; from then on the task holds it.
  conn::Task<void> ServePacketConn(conn::PacketConnPtr pc, conn::Addr source,
                                   Additions extra) const;

  constant::Type Type() const { return type_; }

 private:
  // Static: the task holds the handler itself, so it outlives a listener closed meanwhile.
  static conn::Task<void> ServeSpecial(std::shared_ptr<const ListenerHandler> self,
                                       std::string host, conn::ConnPtr stream, Additions extra);

  std::shared_ptr<constant::Tunnel> tunnel_;
  constant::Type type_;
  Additions additions_;
  MuxOptions mux_;
};

using ListenerHandlerPtr = std::shared_ptr<const ListenerHandler>;

}  // namespace tarsel::listener::handler
