#include "transport/trojan/packet.h"

#include <array>
#include <cstring>

#include "common/buf/buffer.h"
#include "common/pool/allocator.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::trojan {

namespace conn = common::net::conn;
namespace pool = common::pool;
namespace buf = common::buf;

const Error kErrPacketTooLarge = Error::New("packet too large");
const Error kErrReadAddr = Error::New("read addr error");
const Error kErrParseAddr = Error::New("parse addr error");
const Error kErrReadLength = Error::New("read length error");
const Error kErrPacketInvalid = Error::New("packet invalid");
const Error kErrReadCRLF = Error::New("read crlf error");
const Error kErrReadPacket = Error::New("read packet error");

conn::Task<conn::IoResult> WritePacket(conn::Conn& c, socks5::AddrView addr,
                                       std::span<const uint8_t> payload) {
  if (payload.size() > kMaxPayload) co_return conn::IoResult{0, kErrPacketTooLarge};
  const size_t total = addr.size() + 4 + payload.size();
  pool::Slice block = pool::Get(static_cast<int64_t>(total));
  uint8_t* out = block.data;
  std::memcpy(out, addr.data(), addr.size());
  size_t n = addr.size();
  out[n++] = static_cast<uint8_t>(payload.size() >> 8);
  out[n++] = static_cast<uint8_t>(payload.size());
  out[n++] = '\r';
  out[n++] = '\n';
  if (!payload.empty()) std::memcpy(out + n, payload.data(), payload.size());
  conn::IoResult w = co_await c.Write(block.bytes().first(total));
  (void)pool::Put(block);
  if (w.err) co_return conn::IoResult{0, w.err};
  co_return conn::IoResult{payload.size(), {}};
}

conn::Task<ReadPacketResult> ReadPacket(conn::Conn& c, std::span<uint8_t> buf) {
  ReadPacketResult r;
  Result<socks5::AddrView> addr = co_await socks5::ReadAddr(c, buf);
  if (!addr) {
    r.err = kErrReadAddr;
    co_return r;
  }
  std::optional<conn::Addr> source = socks5::UDPAddr(*addr);
  if (!source) {
    r.err = kErrParseAddr;
    co_return r;
  }
  r.source = *source;
  std::array<uint8_t, 2> field;
  if (co_await socks5::ReadFull(c, field)) {
    r.err = kErrReadLength;
    co_return r;
  }
  const size_t length = static_cast<size_t>((field[0] << 8) | field[1]);
  if (length > kMaxPayload) {
    r.err = kErrPacketInvalid;
    co_return r;
  }
  // The separator is not compared: peers are known to send other bytes there.
  if (co_await socks5::ReadFull(c, field)) {
    r.err = kErrReadCRLF;
    co_return r;
  }
  const size_t n = std::min(length, buf.size());
  if (n > 0) {
    if (co_await socks5::ReadFull(c, buf.first(n))) {
      r.err = kErrReadPacket;
      co_return r;
    }
  }
  r.n = n;
  r.left = length - n;
  co_return r;
}

conn::Task<conn::ReadFromResult> PacketConn::ReadFrom(std::span<uint8_t> p) {
  ReadPacketResult r = co_await ReadPacket(*inner_, p);
  if (r.err) co_return conn::ReadFromResult{0, {}, r.err};
  if (r.left > 0) {
    // The rest of a datagram longer than the caller's buffer: a datagram socket drops it too.
    std::array<uint8_t, kMaxPayload> scratch;
    if (co_await socks5::ReadFull(*inner_, std::span(scratch).first(r.left)))
      co_return conn::ReadFromResult{0, r.source, kErrReadPacket};
  }
  co_return conn::ReadFromResult{r.n, r.source, {}};
}

conn::Task<conn::PacketRead> PacketConn::WaitReadFrom() {
  Result<socks5::Addr> addr = co_await socks5::ReadAddr0(*inner_);
  if (!addr) co_return conn::PacketRead{{}, {}, addr.error()};
  std::optional<conn::Addr> source = socks5::UDPAddr(addr->view());
  if (!source) co_return conn::PacketRead{{}, {}, kErrParseAddr};
  buf::Buffer data = buf::NewPacket();
  if (Error err = co_await socks5::ReadFull(*inner_, data.FreeBytes().first(4)))
    co_return conn::PacketRead{{}, {}, err};
  const uint8_t* field = data.FreeBytes().data();
  const size_t length = static_cast<size_t>((field[0] << 8) | field[1]);
  if (length > kMaxPayload) co_return conn::PacketRead{{}, {}, kErrPacketInvalid};
  if (length == 0) co_return conn::PacketRead{{}, *source, {}};
  if (Error err = co_await socks5::ReadFull(*inner_, data.FreeBytes().first(length)))
    co_return conn::PacketRead{{}, {}, err};
  data.Extend(length);
  co_return conn::PacketRead{std::move(data), *source, {}};
}

conn::Task<conn::IoResult> PacketConn::WriteTo(std::span<const uint8_t> p, const conn::Addr& addr) {
  std::optional<socks5::Addr> destination = socks5::ParseAddrToSocksAddr(addr);
  if (!destination) co_return conn::IoResult{0, kErrParseAddr};
  co_return co_await WritePacket(*inner_, destination->view(), p);
}

}  // namespace tarsel::transport::trojan
