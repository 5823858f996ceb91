/*
 * Presents one framed stream as a packet connection for either side, passing each datagram to the
 * matching frame reader or writer on the inner stream. The server side can also hold one datagram
 * that was parsed beforehand; it is delivered first, and later reads go to the stream.
 */
#include "transport/trusttunnel/packet_conn.h"

#include <cstring>

#include "transport/trusttunnel/frames.h"

namespace tarsel::transport::trusttunnel {

namespace conn = common::net::conn;

conn::Task<conn::ReadFromResult> ClientPacketConn::ReadFrom(std::span<uint8_t> p) {
  auto r = co_await ReadServerFrame(*inner_, p);
  co_return r;
}

conn::Task<conn::IoResult> ClientPacketConn::WriteTo(std::span<const uint8_t> p,
                                                     const conn::Addr& addr) {
  auto w = co_await WriteClientFrame(*inner_, addr, p);
  co_return w;
}

// There is a single slot: a second call before the next read replaces the datagram held.
void ServerPacketConn::Unread(std::vector<uint8_t> payload, conn::Addr destination) {
  first_.emplace(std::move(payload), std::move(destination));
}

conn::Task<conn::ReadFromResult> ServerPacketConn::ReadFrom(std::span<uint8_t> p) {
  if (first_) {
    auto [payload, addr] = std::move(*first_);
    // Emptied before the size check, so a held payload too large for p is gone and the next call
    // reads the stream.
    first_.reset();
    if (payload.size() > p.size()) co_return conn::ReadFromResult{0, {}, kErrShortBuffer};
    if (!payload.empty()) std::memcpy(p.data(), payload.data(), payload.size());
    co_return conn::ReadFromResult{payload.size(), std::move(addr), {}};
  }
  auto r = co_await ReadClientFrame(*inner_, p);
  co_return r;
}

conn::Task<conn::IoResult> ServerPacketConn::WriteTo(std::span<const uint8_t> p,
                                                     const conn::Addr& addr) {
  auto w = co_await WriteServerFrame(*inner_, addr, p);
  co_return w;
}

}  // namespace tarsel::transport::trusttunnel
