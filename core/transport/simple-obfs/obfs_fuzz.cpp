// Feeds arbitrary bytes to the four simple-obfs readers (HTTP and TLS, client and server), read
// with small or large buffers in segments of an input-chosen size. The first byte picks the mode.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/simple-obfs/http_obfs.h"
#include "transport/simple-obfs/http_obfs_server.h"
#include "transport/simple-obfs/tls_obfs.h"

namespace nc = tarsel::common::net::conn;
namespace obfs = tarsel::transport::simple_obfs;

namespace {

nc::Task<void> DrainObfs(nc::ConnPtr c, uint8_t mode) {
  std::vector<uint8_t> buf((mode & 4) ? 7 : 65536);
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
  const size_t read_size = 1 + (mode >> 3) * 37;
  auto mem = std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(
      ioc, std::vector<uint8_t>(data + 1, data + size), read_size);
  nc::ConnPtr c;
  switch (mode & 3) {
    case 0:
      c = obfs::NewHTTPObfs(mem, "example.com", "80");
      break;
    case 1:
      c = obfs::NewHTTPObfsServer(mem);
      break;
    case 2:
      c = obfs::NewTLSObfs(mem, "example.com");
      break;
    default:
      c = obfs::NewTLSObfsServer(mem);
      break;
  }
  nc::RunTask(ioc, DrainObfs(c, mode));
  return 0;
}
