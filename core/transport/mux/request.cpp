#include "transport/mux/request.h"

#include "transport/socks5/read_addr.h"

namespace tarsel::transport::mux {

namespace conn = common::net::conn;
using socks5::ReadByte;
using socks5::ReadFull;

namespace {
constexpr uint8_t kVersion0 = 0;
constexpr uint8_t kVersion1 = 1;
constexpr uint8_t kStatusSuccess = 0;
constexpr uint8_t kStatusError = 1;
// Longest failure message taken from a server.
constexpr uint64_t kMaxMessage = 4096;
}  // namespace

Result<Protocol> ParseProtocol(std::string_view name) {
  if (name == "smux") return Protocol::kSmux;
  if (name == "yamux") return Protocol::kYamux;
  if (name == "h2mux" || name.empty()) return Protocol::kH2mux;
  return Error::New("unknown protocol: " + std::string(name));
}

std::vector<uint8_t> EncodeSessionRequest(const SessionRequest& r) {
  // Version 0 has no padding flag, so an unpadded client stays readable by older servers.
  if (!r.padding) return {kVersion0, static_cast<uint8_t>(r.protocol)};
  return {kVersion1, static_cast<uint8_t>(r.protocol), 1};
}

conn::Task<Result<SessionRequest>> ReadSessionRequest(conn::Conn& c) {
  uint8_t head[2];
  if (Error err = co_await ReadFull(c, head)) co_return err;
  if (head[0] > kVersion1) co_return Errorf("unsupported version: %d", int(head[0]));
  if (head[1] > static_cast<uint8_t>(Protocol::kH2mux))
    co_return Errorf("unknown protocol: %d", int(head[1]));
  SessionRequest r;
  r.protocol = static_cast<Protocol>(head[1]);
  if (head[0] >= kVersion1) {
    auto padding = co_await ReadByte(c);
    if (!padding) co_return padding.error();
    r.padding = *padding != 0;
  }
  co_return r;
}

std::vector<uint8_t> EncodeStreamRequest(const StreamRequest& r) {
  uint16_t flags = 0;
  if (r.udp) flags |= kFlagUDP;
  if (r.udp && r.packet_addr) flags |= kFlagAddr;
  std::vector<uint8_t> out{static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags)};
  out.insert(out.end(), r.destination.bytes().begin(), r.destination.bytes().end());
  return out;
}

conn::Task<Result<StreamRequest>> ReadStreamRequest(conn::Conn& c) {
  uint8_t flags[2];
  if (Error err = co_await ReadFull(c, flags)) co_return err;
  const uint16_t f = static_cast<uint16_t>(flags[0] << 8 | flags[1]);
  auto dest = co_await socks5::ReadAddr0(c);
  if (!dest) co_return dest.error();
  StreamRequest r;
  r.udp = (f & kFlagUDP) != 0;
  r.packet_addr = (f & kFlagAddr) != 0;
  r.destination = std::move(*dest);
  co_return r;
}

std::vector<uint8_t> EncodeStreamResponse(const Error& err) {
  if (!err) return {kStatusSuccess};
  std::vector<uint8_t> out{kStatusError};
  const std::string text(err.text());
  for (uint64_t n = text.size();; n >>= 7) {
    if (n < 0x80) {
      out.push_back(static_cast<uint8_t>(n));
      break;
    }
    out.push_back(static_cast<uint8_t>(n | 0x80));
  }
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

conn::Task<Error> ReadStreamResponse(conn::Conn& c) {
  auto status = co_await ReadByte(c);
  if (!status) co_return status.error();
  if (*status == kStatusSuccess) co_return Error{};
  if (*status != kStatusError) co_return Errorf("unexpected stream status: %d", int(*status));
  uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    auto b = co_await ReadByte(c);
    if (!b) co_return b.error();
    n |= uint64_t(*b & 0x7f) << shift;
    if (!(*b & 0x80)) break;
    if (shift > 56) co_return Error::New("invalid stream status length");
  }
  if (n > kMaxMessage) co_return Error::New("stream status message too long");
  std::string text(n, '\0');
  if (Error err = co_await ReadFull(c, std::span(reinterpret_cast<uint8_t*>(text.data()), n)))
    co_return err;
  co_return Error::New(std::move(text));
}

}  // namespace tarsel::transport::mux
