/*
 * Turns datagrams into length-prefixed frames on a byte stream and back. Both writers refuse a
 * non-IP address before anything is sent, fill a zeroed header and hand it to WriteFrame; both
 * readers take the fixed header first, check its length and let ReadPayload fill the caller's
 * buffer. The length field counts what follows its own four bytes. No state is kept between calls,
 * so a reader relies on the stream standing at the start of a frame.
 */
#include "transport/trusttunnel/frames.h"

#include <array>
#include <cstring>

#include "common/pool/allocator.h"
#include "transport/socks5/read_addr.h"
#include "transport/trusttunnel/protocol.h"

namespace tarsel::transport::trusttunnel {

namespace conn = common::net::conn;
namespace pool = common::pool;

const Error kErrOnlyIP = Error::New("only support IP");
const Error kErrShortBuffer = Error::New("short buffer");

namespace {

void PutUint32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

uint32_t Uint32At(const uint8_t* in) {
  // The bytes are widened before the shift: a bare uint8_t promotes to int, and 0x80 or more
  // shifted by 24 would reach the sign bit.
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}

// Address and port at `out` (18 bytes).
void PutEndpoint(uint8_t* out, const conn::Addr& addr) {
  const Address16 a = EncodeAddress16(addr.IP());
  std::memcpy(out, a.data(), a.size());
  // The port follows the 16 address bytes, high byte first: 5353 becomes 0x14 0xe9.
  out[16] = static_cast<uint8_t>(addr.Port() >> 8);
  out[17] = static_cast<uint8_t>(addr.Port());
}

conn::Addr EndpointAt(const uint8_t* in) {
  return conn::Addr::Udp(DecodeAddress16(in), static_cast<uint16_t>((in[16] << 8) | in[17]));
}

// Builds header and payload in one pooled block and writes it at once: the frame goes out
// whole even when writers of several tasks share the stream.
conn::Task<conn::IoResult> WriteFrame(conn::Conn& c, std::span<const uint8_t> header,
                                      std::span<const uint8_t> payload) {
  const size_t total = header.size() + payload.size();
  pool::Slice block = pool::Get(static_cast<int64_t>(total));
  std::memcpy(block.data, header.data(), header.size());
  // An empty payload may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!payload.empty()) std::memcpy(block.data + header.size(), payload.data(), payload.size());
  // The span points into the block, so the block goes back to the pool only after the write has
  // finished, whether it succeeded or not.
  conn::IoResult w = co_await c.Write(block.bytes().first(total));
  (void)pool::Put(block);
  if (w.err) co_return conn::IoResult{0, w.err};
  // Reports the datagram's size, not the frame's: 3 payload bytes behind a six-byte name send 50
  // bytes and return 3.
  co_return conn::IoResult{payload.size(), {}};
}

Error InvalidLength(uint32_t length) {
  return Errorf("invalid udp length: %d", length);
}

// The payload of `length` bytes into `p`, refused unread when it does not fit.
conn::Task<conn::ReadFromResult> ReadPayload(conn::Conn& c, std::span<uint8_t> p, size_t length,
                                             conn::Addr addr) {
  // Must come first, since p.first(length) requires length to lie within p. A length of 0 is a
  // valid empty datagram and skips the read.
  if (length > p.size()) co_return conn::ReadFromResult{0, {}, kErrShortBuffer};
  if (length > 0) {
    if (Error err = co_await socks5::ReadFull(c, p.first(length)))
      co_return conn::ReadFromResult{0, {}, err};
  }
  co_return conn::ReadFromResult{length, std::move(addr), {}};
}

}  // namespace

conn::Task<conn::IoResult> WriteClientFrame(conn::Conn& c, const conn::Addr& destination,
                                            std::span<const uint8_t> payload) {
  if (!destination.IsIP()) co_return conn::IoResult{0, kErrOnlyIP};
  const size_t name = std::min(kEngineName.size(), kMaxAppName);
  // The zero initializer supplies the source endpoint, bytes 4 to 21, which is not written below.
  std::array<uint8_t, kClientFrameFixed + kMaxAppName> header{};
  // 37 is two 18-byte endpoints and the byte for N. A 3-byte payload with a six-byte name gives
  // 46.
  PutUint32(header.data(), static_cast<uint32_t>(payload.size() + name + 37));
  PutEndpoint(header.data() + 22, destination);
  header[40] = static_cast<uint8_t>(name);
  std::memcpy(header.data() + kClientFrameFixed, kEngineName.data(), name);
  auto w = co_await WriteFrame(c, std::span(header).first(kClientFrameFixed + name), payload);
  co_return w;
}

conn::Task<conn::IoResult> WriteServerFrame(conn::Conn& c, const conn::Addr& source,
                                            std::span<const uint8_t> payload) {
  if (!source.IsIP()) co_return conn::IoResult{0, kErrOnlyIP};
  std::array<uint8_t, kServerFrameHeader> header{};
  PutUint32(header.data(), static_cast<uint32_t>(payload.size() + 36));
  // Only bytes 4 to 21 are filled; the second endpoint, bytes 22 to 39, keeps its zeros.
  PutEndpoint(header.data() + 4, source);
  auto w = co_await WriteFrame(c, header, payload);
  co_return w;
}

conn::Task<conn::ReadFromResult> ReadServerFrame(conn::Conn& c, std::span<uint8_t> p) {
  std::array<uint8_t, kServerFrameHeader> header;
  if (Error err = co_await socks5::ReadFull(c, header)) co_return conn::ReadFromResult{0, {}, err};
  const uint32_t length = Uint32At(header.data());
  // Must precede the subtraction below: it is unsigned, so a length of 35 would wrap round to a
  // huge payload size.
  if (length < 36) co_return conn::ReadFromResult{0, {}, InvalidLength(length)};
  auto r = co_await ReadPayload(c, p, length - 36, EndpointAt(header.data() + 4));
  co_return r;
}

conn::Task<conn::ReadFromResult> ReadClientFrame(conn::Conn& c, std::span<uint8_t> p) {
  std::array<uint8_t, kClientFrameFixed + kMaxAppName> header;
  // Only the 41 fixed bytes can be asked for here, because N is the last of them and tells how
  // much more header follows.
  if (Error err = co_await socks5::ReadFull(c, std::span(header).first(kClientFrameFixed)))
    co_return conn::ReadFromResult{0, {}, err};
  const uint32_t length = Uint32At(header.data());
  // One byte holds at most 255, which is kMaxAppName, so the name fits in the rest of the header
  // array.
  const size_t name = header[40];
  // The application name is skipped unread.
  if (name > 0) {
    if (Error err =
            co_await socks5::ReadFull(c, std::span(header).subspan(kClientFrameFixed, name)))
      co_return conn::ReadFromResult{0, {}, err};
  }
  // Keeps the subtraction below from wrapping. With N = 6 the smallest valid length is 43, an
  // empty payload.
  if (length < name + 37) co_return conn::ReadFromResult{0, {}, InvalidLength(length)};
  auto r = co_await ReadPayload(c, p, length - name - 37, EndpointAt(header.data() + 22));
  co_return r;
}

}  // namespace tarsel::transport::trusttunnel
