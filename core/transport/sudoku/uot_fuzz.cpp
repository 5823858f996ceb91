// Feeds arbitrary bytes to the UDP-over-TCP frame reader and to both sides' packet connections,
// and checks that a frame read from the input writes back as the same bytes (domains aside,
// whose text is free).
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"
#include "transport/sudoku/uot.h"

using namespace tarsel::transport::sudoku;
namespace conn = tarsel::common::net::conn;

namespace {

conn::Task<void> DrainPackets(UoTPacketConn& pc) {
  std::vector<uint8_t> buf(2048);
  // Every frame either yields a datagram or an error; a short buffer leaves the reader in step,
  // so the loop ends only when the input does.
  for (int i = 0; i < 64; ++i) {
    auto r = co_await pc.ReadFrom(buf);
    if (r.err && r.err.text() != "short buffer") co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::asio::io_context ioc;
  auto ex = ioc.get_executor();
  std::vector<uint8_t> in(data, data + size);
  size_t step = size > 0 ? 1 + data[0] % 16 : 1;

  auto src = std::make_shared<fakes::MemoryConn>(ex, in, step);
  auto first = conn::RunTask(ioc, ReadDatagram(*src));
  // A frame: address length (2), payload length (2), address, payload. Bytes the address
  // field holds past the address are ignored, so only a frame without them comes back whole.
  if (first && size >= 5 && in[4] != 3) {
    auto sink = std::make_shared<fakes::MemoryConn>(ex);
    if (conn::RunTask(ioc, WriteDatagram(*sink, first->address, first->payload))) std::abort();
    const std::vector<uint8_t> again = sink->Written();
    if (again.size() >= 2 && again[0] == in[0] && again[1] == in[1] &&
        !std::equal(again.begin(), again.end(), in.begin())) {
      std::abort();
    }
  }
  for (auto side : {UoTPacketConn::Side::kClient, UoTPacketConn::Side::kServer}) {
    UoTPacketConn pc(std::make_shared<fakes::MemoryConn>(ex, in, step), side);
    conn::RunTask(ioc, DrainPackets(pc));
  }
  return 0;
}
