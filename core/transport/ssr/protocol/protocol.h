#pragma once
// The ShadowsocksR protocol layers: innermost of the three, they frame, pad and authenticate
// the proxied bytes before the stream cipher. PickProtocol finds one by its exact name; the
// object it returns belongs to the proxy and makes one per-connection object for every stream
// or packet connection.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::transport::ssr::protocol {

namespace conn = common::net::conn;

struct Base {
  std::vector<uint8_t> Key;  // the Shadowsocks key
  int Overhead = 0;          // the obfuscation's, plus the protocol's own (added by PickProtocol)
  std::string Param;         // "protocol-param"
};

// Refusals of input no honest server sends.
extern const Error kShortFirstFrame;
extern const Error kRandomSectionTooLong;
extern const Error kShortDatagram;

class Protocol {
 public:
  virtual ~Protocol() = default;
  // Moves every complete frame at the front of `in` to `out` as plain data; an incomplete frame
  // stays in `in`.
  virtual Error Decode(std::vector<uint8_t>& out, std::vector<uint8_t>& in) = 0;
  // Checks one received datagram; the plain data is a part of it.
  virtual Result<std::span<uint8_t>> DecodePacket(std::span<uint8_t> b) = 0;
  // Appends the wire form of `b`; the first call of a connection also writes its first packet.
  virtual Error Encode(std::vector<uint8_t>& out, std::span<const uint8_t> b) = 0;
  virtual Error EncodePacket(std::vector<uint8_t>& out, std::span<const uint8_t> b) = 0;
};

// The proxy's protocol: shared by its connections, which each get their own Protocol.
class ProxyProtocol {
 public:
  virtual ~ProxyProtocol() = default;
  // `iv` is the stream cipher's write IV, empty without a cipher.
  virtual std::unique_ptr<Protocol> ForStream(std::vector<uint8_t> iv) const = 0;
  virtual std::unique_ptr<Protocol> ForPackets() const = 0;
  // "origin" and auth_sha1_v4 leave datagrams as they are and need no packet layer.
  virtual bool FramesPackets() const { return true; }
  // A protocol that leaves everything unchanged hands connections back as they are.
  virtual bool PassesThrough() const { return false; }

  conn::ConnPtr StreamConn(conn::ConnPtr c, std::vector<uint8_t> iv) const;
  conn::PacketConnPtr PacketConn(conn::PacketConnPtr c) const;
};

using ProxyProtocolPtr = std::shared_ptr<const ProxyProtocol>;

// "protocol %s not supported" for a name outside the registry. Adds the protocol's overhead to
// base.Overhead.
Result<ProxyProtocolPtr> PickProtocol(std::string_view name, Base base);

}  // namespace tarsel::transport::ssr::protocol
