#include "transport/sudoku/uot.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cstring>

#include "log/log.h"
#include "transport/shadowsocks/crypto/errors.h"
#include "transport/shadowsocks/crypto/read_full.h"
#include "transport/socks5/addr.h"
#include "transport/sudoku/address.h"

namespace tarsel::transport::sudoku {

namespace {

using shadowsocks::crypto::ReadFull;

struct FrameHead {
  std::string address;
  size_t payload = 0;
};

conn::Task<Result<FrameHead>> ReadHeaderAndAddress(conn::Conn& c) {
  uint8_t head[4];
  auto r = co_await ReadFull(c, head);
  if (r.err) co_return r.err;
  size_t address_len = size_t{head[0]} << 8 | head[1];
  size_t payload_len = size_t{head[2]} << 8 | head[3];
  if (address_len == 0) co_return Errorf("invalid address length: %d", address_len);
  std::vector<uint8_t> address(address_len);
  r = co_await ReadFull(c, address);
  if (r.err) co_return Is(r.err, conn::kEOF) ? shadowsocks::crypto::kUnexpectedEOF : r.err;
  auto decoded = DecodeAddressBytes(address);
  if (!decoded) co_return Errorf("decode address: %w", decoded.error());
  co_return FrameHead{decoded->first, payload_len};
}

conn::Task<Error> Discard(conn::Conn& c, size_t n) {
  std::vector<uint8_t> sink(n);
  auto r = co_await ReadFull(c, sink);
  co_return n == 0 ? Error() : r.err;
}

}  // namespace

conn::Task<Error> WriteDatagram(conn::Conn& c, std::string_view address,
                                std::span<const uint8_t> payload) {
  auto encoded = EncodeAddress(address);
  if (!encoded) co_return Errorf("encode address: %w", encoded.error());
  if (payload.size() > 65535) co_return Errorf("payload too large: %d", payload.size());
  std::vector<uint8_t> frame{
      static_cast<uint8_t>(encoded->size() >> 8), static_cast<uint8_t>(encoded->size()),
      static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  frame.insert(frame.end(), encoded->begin(), encoded->end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  auto w = co_await c.Write(frame);
  co_return w.err;
}

conn::Task<Result<Datagram>> ReadDatagram(conn::Conn& c) {
  auto head = co_await ReadHeaderAndAddress(c);
  if (!head) co_return head.error();
  Datagram d{std::move(head->address), std::vector<uint8_t>(head->payload)};
  if (!d.payload.empty()) {
    auto r = co_await ReadFull(c, d.payload);
    if (r.err) co_return Is(r.err, conn::kEOF) ? shadowsocks::crypto::kUnexpectedEOF : r.err;
  }
  co_return d;
}

conn::Task<conn::ReadFromResult> UoTPacketConn::ReadFrom(std::span<uint8_t> p) {
  for (;;) {
    auto head = co_await ReadHeaderAndAddress(*inner_);
    if (!head) co_return conn::ReadFromResult{0, {}, head.error()};
    if (p.size() < head->payload) {
      Error e = co_await Discard(*inner_, head->payload);
      co_return conn::ReadFromResult{0, {}, e ? e : shadowsocks::crypto::kShortBuffer};
    }
    auto wire = socks5::ParseAddr(head->address);
    std::optional<conn::Addr> from = wire ? socks5::UDPAddr(wire->view()) : std::nullopt;
    if (!from && side_ == Side::kServer && wire) {
      // A destination by name: the engine resolves it.
      size_t colon = head->address.rfind(':');
      from = conn::Addr::Domain("udp", head->address.substr(0, colon),
                                static_cast<uint16_t>(std::stoi(head->address.substr(colon + 1))));
    }
    if (!from) {
      Error e = co_await Discard(*inner_, head->payload);
      if (e) co_return conn::ReadFromResult{0, {}, e};
      if (side_ == Side::kClient) {
        log::Debugln("[Sudoku][UoT] discard datagram with invalid address %s: %v", head->address,
                     Error::New("not an IP address"));
      } else {
        log::Debugln("[Sudoku][UoT] drop invalid target: %s", head->address);
      }
      continue;
    }
    if (head->payload > 0) {
      auto r = co_await ReadFull(*inner_, p.first(head->payload));
      if (r.err) co_return conn::ReadFromResult{0, {}, r.err};
    }
    co_return conn::ReadFromResult{head->payload, *from, {}};
  }
}

conn::Task<conn::IoResult> UoTPacketConn::WriteTo(std::span<const uint8_t> p,
                                                  const conn::Addr& addr) {
  if (addr.IsNull()) co_return conn::IoResult{0, Error::New("address is nil")};
  Error e = co_await WriteDatagram(*inner_, addr.String(), p);
  co_return conn::IoResult{e ? 0 : p.size(), e};
}

}  // namespace tarsel::transport::sudoku
