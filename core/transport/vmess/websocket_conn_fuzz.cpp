// Feeds arbitrary bytes to the WebSocket frame reader, as either side, read with small or
// large buffers. The first byte picks the mode. Answers (pongs, close frames) go nowhere.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/vmess/websocket_conn.h"

namespace nc = tarsel::common::net::conn;
namespace vmess = tarsel::transport::vmess;

namespace {

nc::Task<void> Drain(std::shared_ptr<vmess::WebsocketConn> ws, uint8_t mode) {
  std::vector<uint8_t> buf((mode & 2) ? 7 : 65536);
  for (int i = 0; i < 10000; ++i) {
    nc::IoResult r = co_await ws->Read(buf);
    if (r.err) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  boost::asio::io_context ioc;
  const size_t read_size = 1 + (mode >> 2) * 17;
  auto mem = std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(
      ioc, std::vector<uint8_t>(data + 1, data + size), read_size);
  auto ws = std::make_shared<vmess::WebsocketConn>(
      mem, (mode & 1) ? vmess::WebsocketSide::kServer : vmess::WebsocketSide::kClient);
  nc::RunTask(ioc, Drain(ws, mode));
  return 0;
}
