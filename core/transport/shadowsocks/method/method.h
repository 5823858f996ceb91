#pragma once
// Method: a Shadowsocks method picked by its exact configured name ("aes-128-gcm",
// "chacha20-ietf-poly1305", "aes-256-cfb", "none" ...) with the key derived from the password.
// It opens client streams whose request header names the destination, and client packet
// connections whose datagrams carry their destination.
#include <memory>
#include <string_view>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "transport/shadowsocks/core/cipher.h"
#include "transport/shadowsocks/ss2022/method.h"

namespace tarsel::transport::shadowsocks::method {

namespace conn = common::net::conn;

class Method {
 public:
  // "unknown method: <name>" for a name this build does not provide.
  static Result<std::shared_ptr<const Method>> New(std::string_view name,
                                                   std::string_view password);

  // The encrypted stream over c, the request header (destination) written at once.
  conn::Task<Result<conn::ConnPtr>> DialConn(conn::ConnPtr c, const conn::Addr& destination) const;
  // The same, the header going out with the first payload write.
  conn::ConnPtr DialEarlyConn(conn::ConnPtr c, const conn::Addr& destination) const;
  // Datagrams to and from any destination, through the server at `server`; each datagram
  // carries its destination (or, received, its source) address. Datagrams that do not come
  // from the server are dropped.
  conn::PacketConnPtr DialPacketConn(conn::PacketConnPtr pc, const conn::Addr& server) const;

  explicit Method(core::CipherPtr cipher) : cipher_(std::move(cipher)) {}
  explicit Method(ss2022::MethodPtr method) : ss2022_(std::move(method)) {}
  // The registry cipher behind the name; null for "none" and the 2022 methods. Servers share it.
  const core::CipherPtr& Cipher() const { return cipher_; }
  // The 2022 method behind the name, or null.
  const ss2022::MethodPtr& Method2022() const { return ss2022_; }

 private:
  // Both null for "none".
  core::CipherPtr cipher_;
  ss2022::MethodPtr ss2022_;
};

using MethodPtr = std::shared_ptr<const Method>;

}  // namespace tarsel::transport::shadowsocks::method
