/*
 * Encodes the client's request heads and the server's error reply, and reads a reply back. A
 * connect head is built and checked completely before it is written, so a refused host sends
 * nothing. ReadReply takes exactly the bytes of the reply, which leaves the stream at its first
 * data byte once the server is ready.
 */
#include "transport/snell/header.h"

#include <array>

#include "transport/shadowsocks/crypto/read_full.h"

namespace tarsel::transport::snell {

namespace conn = common::net::conn;
using shadowsocks::crypto::ReadFull;

Result<std::vector<uint8_t>> ConnectHeader(std::string_view host, uint16_t port, int version,
                                           bool reuse) {
  if (host.empty() || host.size() > 255) return Error::New("snell host length invalid");
  std::vector<uint8_t> h;
  h.reserve(6 + host.size());
  h.push_back(0x01);
  h.push_back(version == 2 || reuse ? kCommandConnectReuse : kCommandConnect);
  h.push_back(0x00);
  h.push_back(static_cast<uint8_t>(host.size()));
  h.insert(h.end(), host.begin(), host.end());
  // High byte first: port 443 is 0x01bb, so the shift gives 01 and the cast below keeps bb.
  h.push_back(static_cast<uint8_t>(port >> 8));
  h.push_back(static_cast<uint8_t>(port));
  return h;
}

conn::Task<Error> WriteHeaderWithReuse(conn::Conn& c, std::string_view host, uint16_t port,
                                       int version, bool reuse) {
  auto h = ConnectHeader(host, port, version, reuse);
  if (!h) co_return h.error();
  co_return (co_await c.Write(*h)).err;
}

conn::Task<Error> WriteUdpHeader(conn::Conn& c, int version) {
  if (version < 3) co_return Error::New("unsupport UDP version");
  static constexpr std::array<uint8_t, 3> kHeader = {0x01, kCommandUdp, 0x00};
  co_return (co_await c.Write(kHeader)).err;
}

conn::Task<Error> ReadReply(conn::Conn& c, bool* consumed) {
  std::array<uint8_t, 2> b{};
  if (auto r = co_await ReadFull(c, std::span(b).first(1)); r.err) co_return r.err;
  // Set before the byte is judged, so that a caller can tell "nothing arrived" from a failure
  // later in the reply.
  if (consumed) *consumed = true;
  if (b[0] == kReplyTunnel) co_return Error{};
  if (b[0] != kReplyError) co_return Error::New("command not support");
  // Refills both bytes of b: the code replaces the reply kind and b[1] becomes the message length.
  // The b[0] printed at the end is therefore the code.
  if (auto r = co_await ReadFull(c, b); r.err) co_return r.err;
  std::string message(b[1], '\0');
  if (auto r = co_await ReadFull(
          c, std::span(reinterpret_cast<uint8_t*>(message.data()), message.size()));
      r.err)
    co_return r.err;
  co_return Errorf("server reported code: %d, message: %s", static_cast<int>(b[0]), message);
}

std::vector<uint8_t> ErrorReply(uint8_t code, std::string_view message) {
  // Without the cut, a 300-byte message would announce length 44 (300 - 256) and still carry 300
  // bytes.
  if (message.size() > 255) message = message.substr(0, 255);
  std::vector<uint8_t> r = {kReplyError, code, static_cast<uint8_t>(message.size())};
  r.insert(r.end(), message.begin(), message.end());
  return r;
}

}  // namespace tarsel::transport::snell
