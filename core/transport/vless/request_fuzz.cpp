// Feeds arbitrary bytes to the VLESS server's request reader and, after it, to the datagram
// reader (copied or pooled, with a small or a large buffer; XUDP frames after a mux request),
// and to the client's response reader. The first byte picks the mode and the read size.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/vless/client_conn.h"
#include "transport/vless/header.h"
#include "transport/vless/packet.h"
#include "transport/vless/packet_addr.h"
#include "transport/vless/xudp.h"

namespace conn = tarsel::common::net::conn;
namespace vless = tarsel::transport::vless;

namespace {

conn::Task<void> Drain(conn::ConnPtr stream, uint8_t mode) {
  if (mode & 1) {
    std::vector<uint8_t> buf(512);
    vless::ClientConn client(stream, {}, {}, {});
    for (int i = 0; i < 100; ++i) {
      conn::IoResult r = co_await client.Read(buf);
      if (r.err) co_return;
    }
    co_return;
  }
  auto r = co_await vless::ReadRequest(*stream);
  if (!r) co_return;
  conn::PacketConnPtr pc = std::make_shared<vless::PacketConn>(stream, conn::Addr());
  if (r->command == vless::kCommandMux)
    pc = std::make_shared<vless::XudpPacketConn>(stream, vless::GlobalID{}, conn::Addr());
  else if (mode & 8)
    pc = std::make_shared<vless::PacketAddrConn>(pc);
  std::vector<uint8_t> buf((mode & 2) ? 300 : 65536);
  for (int i = 0; i < 1000; ++i) {
    if (mode & 4) {
      conn::PacketRead p = co_await pc->WaitReadFrom();
      if (p.err) co_return;
    } else {
      conn::ReadFromResult p = co_await pc->ReadFrom(buf);
      if (p.err && p.err.text() != "short buffer") co_return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  boost::asio::io_context ioc;
  const size_t read_size = 1 + (mode >> 4) * 17;
  auto mem = std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(
      ioc, std::vector<uint8_t>(data + 1, data + size), read_size);
  conn::RunTask(ioc, Drain(mem, mode));
  return 0;
}
