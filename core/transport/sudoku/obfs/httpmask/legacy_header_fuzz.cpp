// Feeds arbitrary bytes to the legacy HTTP header reader: what it consumes is a prefix of the
// input, and a header it accepts ends with a blank line.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/obfs/httpmask/legacy_header.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"

using namespace tarsel::transport::sudoku;
using namespace tarsel::transport::sudoku::obfs::httpmask;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::asio::io_context ioc;
  std::vector<uint8_t> in(data, data + size);
  auto src = std::make_shared<fakes::MemoryConn>(ioc.get_executor(), in, 13);
  auto buffered = tarsel::common::net::NewBufferedConn(src);
  auto r = tarsel::common::net::conn::RunTask(ioc, ConsumeHeader(*buffered));
  if (r.bytes.size() > in.size() || !std::equal(r.bytes.begin(), r.bytes.end(), in.begin())) {
    std::abort();
  }
  if (!r.err && (r.bytes.empty() || r.bytes.back() != '\n')) std::abort();
  (void)LooksLikeHTTPRequestStart(in);
  (void)IsOwnRequestHeader(in);
  return 0;
}
