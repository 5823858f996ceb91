// Feeds arbitrary bytes to the record reader of each method, and checks that records written
// under the same keys read back as what was written.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/crypto/record_conn.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"

using namespace tarsel::transport::sudoku;
using namespace tarsel::transport::sudoku::crypto;
namespace conn = tarsel::common::net::conn;

namespace {
// Reads until any error and drops the error, as arbitrary input is expected to end in one.
conn::Task<std::vector<uint8_t>> Drain(conn::Conn& c) {
  std::vector<uint8_t> out, buf(4096);
  for (;;) {
    auto r = co_await c.Read(buf);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
    if (r.err) co_return out;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::asio::io_context ioc;
  const std::vector<uint8_t> a(32, 1), b(32, 2);
  std::vector<uint8_t> in(data, data + size);
  for (const char* method : {"chacha20-poly1305", "aes-128-gcm", "none"}) {
    // The keys are in the opposite order to the writer's below, so this side reads with the key
    // that the writer sends with.
    auto reader = RecordConn::New(std::make_shared<fakes::MemoryConn>(ioc.get_executor(), in, 7),
                                  method, b, a);
    // Both keys have 32 bytes and the connection is set, so a refusal here is itself a failure.
    if (!reader) std::abort();
    // The result is ignored: this pass looks for crashes and endless loops.
    conn::RunTask(ioc, Drain(**reader));

    auto sink = std::make_shared<fakes::MemoryConn>(ioc.get_executor());
    auto writer = RecordConn::New(sink, method, a, b);
    conn::RunTask(ioc, (*writer)->Write(in));
    auto back = RecordConn::New(
        std::make_shared<fakes::MemoryConn>(ioc.get_executor(), sink->Written(), 5), method, b, a);
    // Holds for empty input too: no record is written, and nothing is read back.
    if (conn::RunTask(ioc, Drain(**back)) != in) std::abort();
  }
  return 0;
}
