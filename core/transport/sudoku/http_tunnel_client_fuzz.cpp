// Feeds arbitrary bytes to the tunnel client as the answers to its pulls (the first byte picks
// stream or poll): whatever they hold, the connection hands out no more bytes than came and
// ends, with an error or cleanly.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/http_tunnel_client.h"
#include "transport/sudoku/obfs/httpmask/tunnel_answers.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"

using namespace tarsel;
using namespace tarsel::transport::sudoku;
namespace conn = tarsel::common::net::conn;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Dials after which the server is gone: the client's retries end at once.
constexpr int kAnsweredDials = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool poll = data[0] & 1;
  std::vector<uint8_t> answer(data + 1, data + size);
  boost::asio::io_context ioc;
  int dials = 0;
  transport::xhttp::DialRawFunc dial = [&]() -> conn::Task<Result<conn::ConnPtr>> {
    const int n = dials++;
    if (n >= kAnsweredDials) co_return Errorf("gone");
    std::vector<uint8_t> bytes = answer;
    if (n == 0) {
      const std::string auth = obfs::httpmask::TokenResponse("AAAAAAAAAAAAAAAAAAAAAA", "");
      bytes.assign(auth.begin(), auth.end());
    }
    co_return conn::ConnPtr(
        std::make_shared<fakes::MemoryConn>(ioc.get_executor(), std::move(bytes), 1 + size % 13));
  };
  transport::xhttp::WrapTLSFunc plain =
      [](conn::ConnPtr c, bool) -> conn::Task<Result<conn::ConnPtr>> { co_return c; };
  auto transport =
      transport::xhttp::NewTransport(std::move(dial), std::move(plain), nullptr, {"http/1.1"}, 0);
  conn::RunTask(ioc, [&]() -> conn::Task<void> {
    TunnelClientOptions options{.mode = poll ? "poll" : "stream", .host = "h", .give_up_after = {}};
    auto tunnel = co_await DialHttpTunnel(transport, std::move(options));
    Check(static_cast<bool>(tunnel));
    size_t got = 0;
    std::vector<uint8_t> block(4096);
    for (;;) {
      auto r = co_await (*tunnel)->Read(block);
      got += r.n;
      if (r.err) break;
    }
    // Every byte came from one of the answers.
    Check(got <= answer.size() * (kAnsweredDials - 1));
    (*tunnel)->Close();
  }());
  return 0;
}
