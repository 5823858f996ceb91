// Feeds arbitrary bytes to the Trojan server's readers: the request, then UDP frames read with a
// small or a large buffer, copied or in pooled buffers. The first byte picks the mode.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/trojan/header.h"
#include "transport/trojan/packet.h"

namespace conn = tarsel::common::net::conn;
namespace trojan = tarsel::transport::trojan;

namespace {

conn::Task<void> Drain(conn::ConnPtr stream, uint8_t mode) {
  if (mode & 1) {
    auto key = co_await trojan::ReadKey(*stream);
    if (!key) co_return;
    auto r = co_await trojan::ReadRequestAfterKey(*stream);
    if (!r) co_return;
  }
  trojan::PacketConn pc(stream);
  std::vector<uint8_t> buf((mode & 2) ? 300 : 65536);
  for (int i = 0; i < 1000; ++i) {
    if (mode & 4) {
      conn::PacketRead r = co_await pc.WaitReadFrom();
      if (r.err) co_return;
    } else {
      conn::ReadFromResult r = co_await pc.ReadFrom(buf);
      if (r.err) co_return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  boost::asio::io_context ioc;
  const size_t read_size = 1 + (mode >> 3) * 13;
  auto mem = std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(
      ioc, std::vector<uint8_t>(data + 1, data + size), read_size);
  conn::RunTask(ioc, Drain(mem, mode));
  return 0;
}
