// Feeds arbitrary bytes to a session as what its peer sent: a server session (the first byte
// even) or a client session. Streams the peer opens are read to their end, so every hand-over
// completes; the session must end when the input does.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/anytls/session/session.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"

namespace conn = tarsel::common::net::conn;
namespace session = tarsel::transport::anytls::session;

namespace {

conn::Task<void> DrainFuzzStream(session::StreamPtr s) {
  std::vector<uint8_t> buf((s->ID() & 1) ? 3 : 4096);
  for (;;) {
    conn::IoResult r = co_await s->Read(buf);
    if (r.err) break;
  }
  s->Close();
}

conn::Task<void> RunFuzzSession(std::shared_ptr<session::Session> s) {
  s->Start();
  co_await s->Done();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  boost::asio::io_context ioc;
  const size_t read_size = 1 + (mode >> 1) * 97;
  auto mem = std::make_shared<tarsel::transport::shadowsocks::crypto::MemoryConn>(
      ioc, std::vector<uint8_t>(data + 1, data + size), read_size);
  session::SessionOptions options;
  options.is_client = (mode & 1) != 0;
  options.padding = std::make_shared<tarsel::transport::anytls::padding::Scheme>();
  options.on_new_stream = [](session::StreamPtr s) {
    boost::asio::co_spawn(s->get_executor(), DrainFuzzStream(s), boost::asio::detached);
  };
  auto s = std::make_shared<session::Session>(mem, std::move(options));
  conn::RunTask(ioc, RunFuzzSession(s));
  if (!s->IsClosed()) std::abort();
  return 0;
}
