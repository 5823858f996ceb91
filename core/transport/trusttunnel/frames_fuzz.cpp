// Feeds arbitrary bytes to the UDP frame readers of both sides, then writes back what was read:
// the first byte picks the side (bit 0), the reader's room (bits 1-2) and the size of the
// stream's reads (the rest).
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/trusttunnel/packet_conn.h"

namespace conn = tarsel::common::net::conn;
namespace trusttunnel = tarsel::transport::trusttunnel;

namespace {

conn::Task<void> DrainFrames(conn::PacketConnPtr pc, size_t room) {
  std::vector<uint8_t> buf(room);
  for (int i = 0; i < 1000; ++i) {
    conn::ReadFromResult r = co_await pc->ReadFrom(buf);
    if (r.err) co_return;
    const std::span<const uint8_t> payload(buf.data(), r.n);
    conn::IoResult w = co_await pc->WriteTo(payload, r.addr);
    if (w.err || w.n != r.n) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  static constexpr size_t kRooms[] = {0, 3, 300, 16384};
  boost::asio::io_context ioc;
  auto mem = std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(
      ioc, std::vector<uint8_t>(data + 1, data + size), 1 + (mode >> 3) * 7);
  conn::PacketConnPtr pc;
  if (mode & 1)
    pc = std::make_shared<trusttunnel::ServerPacketConn>(mem);
  else
    pc = std::make_shared<trusttunnel::ClientPacketConn>(mem);
  conn::RunTask(ioc, DrainFrames(pc, kRooms[(mode >> 1) & 3]));
  return 0;
}
