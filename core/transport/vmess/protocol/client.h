#pragma once
// The VMess client: one user id, a body security and the request options; it opens TCP and
// UDP streams over a connection to the server. With alterId 0 the request header is in the
// AEAD form, otherwise in the legacy form under one of the user's alternate ids.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "transport/socks5/addr.h"
#include "transport/vmess/protocol/user.h"

namespace tarsel::transport::vmess::protocol {

// Seconds since the Unix epoch.
using Clock = std::function<int64_t()>;
int64_t SystemClock();

struct ClientOptions {
  std::string user_id;
  std::string
      security;  // lower-cased: auto, none, zero, aes-128-cfb, aes-128-gcm, chacha20-poly1305
  int alter_id = 0;
  bool global_padding = false;
  bool authenticated_length = false;
  Clock clock = SystemClock;
};

class Client {
 public:
  // Fails with "vmess: unsupported security type: <security>".
  static Result<Client> New(ClientOptions options);

  // A TCP stream to `destination`. At once: the request header is written now and a write
  // error is returned; early: it goes out with the first payload.
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> StreamConn(
      common::net::conn::ConnPtr c, const socks5::Addr& destination, bool early) const;
  // A UDP stream to one destination (an IP address with port).
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> PacketConn(
      common::net::conn::ConnPtr c, const socks5::Addr& destination, bool early) const;
  // A UDP stream to a reserved destination (it may be a name) whose datagrams name their own
  // addresses: writes ignore theirs, reads report none (the packet-addr encoding reads them).
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> UnboundPacketConn(
      common::net::conn::ConnPtr c, const socks5::Addr& destination, bool early) const;
  // A multiplexed stream (Mux.Cool; the request names no destination), which XUDP rides on.
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> MuxConn(common::net::conn::ConnPtr c,
                                                                      bool early) const;

  uint8_t security() const { return security_; }
  uint8_t options(bool packet) const;

 private:
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> Open(common::net::conn::ConnPtr c,
                                                                   uint8_t command,
                                                                   const socks5::Addr& destination,
                                                                   bool early, bool packet) const;

  ClientOptions options_;
  uint8_t security_ = 0;
  bool zero_ = false;
  Id id_;
  std::vector<Id> alter_ids_;
};

}  // namespace tarsel::transport::vmess::protocol
