// Feeds arbitrary bytes to the multiplexing layer's frame reader, read with small or large
// buffers in segments of an input-chosen size. The first byte picks the mode.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/v2ray-plugin/mux.h"

namespace nc = tarsel::common::net::conn;
namespace v2ray_plugin = tarsel::transport::v2ray_plugin;

namespace {

nc::Task<void> DrainMux(nc::ConnPtr c, uint8_t mode) {
  std::vector<uint8_t> buf((mode & 1) ? 7 : 65536);
  for (int i = 0; i < 10000; ++i) {
    nc::IoResult r = co_await c->Read(buf);
    if (r.err) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  boost::asio::io_context ioc;
  const size_t read_size = 1 + (mode >> 1) * 29;
  auto mem = std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(
      ioc, std::vector<uint8_t>(data + 1, data + size), read_size);
  nc::RunTask(ioc, DrainMux(v2ray_plugin::NewMux(mem, {0, 0}, 0, "127.0.0.1", ""), mode));
  return 0;
}
