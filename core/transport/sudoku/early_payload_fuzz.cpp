// Feeds arbitrary bytes to both readers of the early key exchange: the server's reading of a
// client's payload (two candidate tables, so the second is tried after the first fails) and a
// client's reading of the server's answer. Neither may accept bytes it did not make.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/early_handshake.h"

using namespace tarsel::transport::sudoku;
namespace conn = tarsel::common::net::conn;

namespace {
const ProtocolConfig& ServerConfig() {
  static const ProtocolConfig c = [] {
    ProtocolConfig p;
    p.key = "fuzz";
    p.tables = *NewServerTablesWithCustomPatterns(ServerAEADSeed("fuzz"), "prefer_entropy", "",
                                                  {"xpxvvpvv", "vxpvxvvp"});
    return p;
  }();
  return c;
}

const ProtocolConfig& ClientConfig() {
  static const ProtocolConfig c = [] {
    ProtocolConfig p;
    p.key = "fuzz";
    p.table =
        NewTablesWithCustomPatterns(ClientAEADSeed("fuzz"), "prefer_entropy", "", {})->front();
    return p;
  }();
  return c;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::asio::io_context ioc;
  std::vector<uint8_t> in(data, data + size);
  auto server =
      conn::RunTask(ioc, ProcessEarlyClientPayload(ioc.get_executor(), ServerConfig(), in));
  // A hello carries a time stamp of now: no fixed input can be one.
  if (server) std::abort();
  auto client = conn::RunTask(ioc, EarlyClientHandshake::New(ClientConfig()));
  if (!client) std::abort();
  tarsel::Error refused = conn::RunTask(ioc, (*client)->ProcessResponse(in));
  // The answer must hold this client's nonce, which no fixed input knows.
  if (!refused || (*client)->Ready()) std::abort();
  return 0;
}
