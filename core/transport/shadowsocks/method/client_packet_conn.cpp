/*
 * Carries datagrams for many destinations over one server address. A write puts the encoded
 * destination in front of the payload and sends both to server_; a read takes the address header
 * off again and reports that address as the sender. ReadSource parses the header for both read
 * methods: ReadFrom then shifts the payload to the front, and WaitReadFrom moves the start of the
 * received buffer.
 */
#include "transport/shadowsocks/method/client_packet_conn.h"

#include <cstring>
#include <string>

#include "common/errors/result.h"
#include "common/pool/allocator.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::shadowsocks::method {

namespace pool = common::pool;

namespace {

const Error kUnencodableDestination = Error::New("shadowsocks: destination cannot be encoded");
const Error kBadSource = Error::New("shadowsocks: invalid address header");

// The address at the start of a received plaintext and its encoded length.
Result<std::pair<conn::Addr, size_t>> ReadSource(std::span<const uint8_t> p) {
  auto a = socks5::SplitAddr(p);
  if (!a) return kBadSource;
  if (auto ip = socks5::UDPAddr(*a)) return std::make_pair(*ip, a->size());
  // A name: length byte, the name, the port.
  const size_t len = (*a)[1];
  std::string host(a->begin() + 2, a->begin() + 2 + static_cast<std::ptrdiff_t>(len));
  // The port is big-endian after the name: with a 3-byte name it sits at offsets 5 and 6, and the
  // bytes 0x01 0xBB give 443.
  const auto port = static_cast<uint16_t>(((*a)[2 + len] << 8) | (*a)[3 + len]);
  return std::make_pair(conn::Addr::Domain("udp", std::move(host), port), a->size());
}

}  // namespace

conn::Task<conn::IoResult> ClientPacketConn::WriteTo(std::span<const uint8_t> p,
                                                     const conn::Addr& addr) {
  const auto header = socks5::ParseAddrToSocksAddr(addr);
  if (!header) co_return conn::IoResult{0, kUnencodableDestination};
  const size_t h = header->bytes().size();
  // One datagram must hold header and payload, so both are joined before a single write.
  pool::Slice block = pool::Get(static_cast<int64_t>(h + p.size()));
  std::memcpy(block.data, header->bytes().data(), h);
  if (!p.empty()) std::memcpy(block.data + h, p.data(), p.size());
  conn::IoResult r = co_await inner_->WriteTo(block.bytes(), server_);
  (void)pool::Put(block);
  // Counts payload bytes alone, so the header's length stays hidden from the caller.
  co_return conn::IoResult{r.err ? 0 : p.size(), r.err};
}

conn::Task<conn::ReadFromResult> ClientPacketConn::ReadFrom(std::span<uint8_t> p) {
  conn::ReadFromResult r = co_await inner_->ReadFrom(p);
  if (r.err) co_return r;
  auto addr = ReadSource(p.first(r.n));
  if (!addr) co_return conn::ReadFromResult{0, r.addr, addr.error()};
  const size_t h = addr->second;
  // Source and target may overlap, hence memmove. A 107-byte plaintext with a 7-byte IPv4 header
  // leaves 100 bytes.
  std::memmove(p.data(), p.data() + h, r.n - h);
  co_return conn::ReadFromResult{r.n - h, addr->first, {}};
}

conn::Task<conn::PacketRead> ClientPacketConn::WaitReadFrom() {
  conn::PacketRead r = co_await inner_->WaitReadFrom();
  if (r.err) co_return r;
  auto addr = ReadSource(r.data.Bytes());
  if (!addr) {
    r.data.Release();
    co_return conn::PacketRead{{}, r.addr, addr.error()};
  }
  r.data.Advance(addr->second);
  r.addr = addr->first;
  co_return r;
}

}  // namespace tarsel::transport::shadowsocks::method
