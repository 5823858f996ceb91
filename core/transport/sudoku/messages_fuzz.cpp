// Feeds arbitrary bytes to every reader of the Sudoku session layer: KIP messages and the two
// hello payloads, the address codec, the first session message and the server's table probe.
// Addresses that decode must encode back to the same bytes (domains aside, whose text is free).
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/address.h"
#include "transport/sudoku/handshake.h"
#include "transport/sudoku/kip.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"

using namespace tarsel::transport::sudoku;
namespace conn = tarsel::common::net::conn;

namespace {
const ProtocolConfig& Config() {
  static const ProtocolConfig c = [] {
    ProtocolConfig p;
    p.key = "fuzz";
    p.tables = *NewServerTablesWithCustomPatterns(ServerAEADSeed("fuzz"), "prefer_entropy", "",
                                                  {"xpxvvpvv"});
    return p;
  }();
  return c;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::asio::io_context ioc;
  std::vector<uint8_t> in(data, data + size);
  auto ex = ioc.get_executor();
  auto src = std::make_shared<fakes::MemoryConn>(ex, in, 3);
  auto msg = conn::RunTask(ioc, ReadKIPMessage(*src));
  if (msg) {
    (void)DecodeKIPClientHelloPayload(msg->payload);
    if (auto s = DecodeKIPServerHelloPayload(msg->payload)) {
      if (s->EncodePayload() != msg->payload) std::abort();
    }
  }
  if (auto a = DecodeAddressBytes(in); a && in[0] != 3) {
    auto again = EncodeAddress(a->first);
    if (!again || *again != std::vector<uint8_t>(
                                in.begin(), in.begin() + static_cast<std::ptrdiff_t>(a->second))) {
      std::abort();
    }
  }
  auto addr_src = std::make_shared<fakes::MemoryConn>(ex, in, 2);
  (void)conn::RunTask(ioc, DecodeAddress(*addr_src));
  auto session_src = std::make_shared<fakes::MemoryConn>(ex, in, 5);
  (void)conn::RunTask(ioc, ReadServerSession(*session_src));
  for (const auto& t : Config().tables)
    (void)conn::RunTask(ioc, ProbeHandshakeBytes(ex, in, Config(), t));
  return 0;
}
