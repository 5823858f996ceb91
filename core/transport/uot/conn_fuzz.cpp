// Feeds arbitrary bytes to the UDP-over-TCP reader as the stream from the server: optionally a
// version 2 request first, then frames read with small or large buffers, copied or in pooled
// buffers. The first byte picks the mode.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/uot/conn.h"

namespace conn = tarsel::common::net::conn;
namespace uot = tarsel::transport::uot;

namespace {

conn::Task<void> Drain(conn::ConnPtr stream, uint8_t mode) {
  uot::Request request;
  if (mode & 1) {
    auto r = co_await uot::ReadRequest(*stream);
    if (!r) co_return;
    request = *r;
  }
  uot::Conn c(stream, request);
  std::vector<uint8_t> buf((mode & 2) ? 7 : 65536);
  for (int i = 0; i < 1000; ++i) {
    if (mode & 4) {
      conn::PacketRead r = co_await c.WaitReadFrom();
      if (r.err) co_return;
    } else {
      conn::ReadFromResult r = co_await c.ReadFrom(buf);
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
