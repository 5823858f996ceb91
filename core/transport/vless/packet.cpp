#include "transport/vless/packet.h"

#include <array>
#include <cstring>

#include "common/buf/buffer.h"
#include "common/pool/allocator.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::vless {

namespace conn = common::net::conn;
namespace pool = common::pool;

const Error kErrShortBuffer = Error::New("short buffer");
const Error kErrDatagramTooLarge = Error::New("vless: datagram longer than 65535 bytes");

conn::Task<conn::IoResult> WriteDatagram(conn::Conn& c, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxDatagram) co_return conn::IoResult{0, kErrDatagramTooLarge};
  const size_t total = 2 + payload.size();
  pool::Slice block = pool::Get(static_cast<int64_t>(total));
  block.data[0] = static_cast<uint8_t>(payload.size() >> 8);
  block.data[1] = static_cast<uint8_t>(payload.size());
  if (!payload.empty()) std::memcpy(block.data + 2, payload.data(), payload.size());
  conn::IoResult w = co_await c.Write(block.bytes().first(total));
  (void)pool::Put(block);
  if (w.err) co_return conn::IoResult{0, w.err};
  co_return conn::IoResult{payload.size(), {}};
}

conn::Task<Result<size_t>> PacketConn::ReadLength() {
  std::array<uint8_t, 2> field;
  if (Error err = co_await socks5::ReadFull(*inner_, field)) co_return err;
  co_return static_cast<size_t>(field[0] << 8 | field[1]);
}

conn::Task<conn::ReadFromResult> PacketConn::ReadFrom(std::span<uint8_t> p) {
  Result<size_t> length = co_await ReadLength();
  if (!length) co_return conn::ReadFromResult{0, {}, length.error()};
  if (*length > p.size()) {
    // Consumed before failing, so the stream stays at a datagram boundary.
    std::vector<uint8_t> dropped(*length);
    if (Error err = co_await socks5::ReadFull(*inner_, dropped))
      co_return conn::ReadFromResult{0, {}, err};
    co_return conn::ReadFromResult{0, remote_, kErrShortBuffer};
  }
  if (Error err = co_await socks5::ReadFull(*inner_, p.first(*length)))
    co_return conn::ReadFromResult{0, {}, err};
  co_return conn::ReadFromResult{*length, remote_, {}};
}

conn::Task<conn::PacketRead> PacketConn::WaitReadFrom() {
  Result<size_t> length = co_await ReadLength();
  if (!length) co_return conn::PacketRead{{}, {}, length.error()};
  if (*length == 0) co_return conn::PacketRead{{}, remote_, {}};
  common::buf::Buffer data = common::buf::Buffer::FromPool(*length);
  if (Error err = co_await socks5::ReadFull(*inner_, data.FreeBytes().first(*length)))
    co_return conn::PacketRead{{}, {}, err};
  data.Extend(*length);
  co_return conn::PacketRead{std::move(data), remote_, {}};
}

conn::Task<conn::IoResult> PacketConn::WriteTo(std::span<const uint8_t> p, const conn::Addr&) {
  co_return co_await WriteDatagram(*inner_, p);
}

}  // namespace tarsel::transport::vless
