// Feeds arbitrary wire bytes to the Sudoku codec reader and the packed reader of each layout,
// and checks that what the writers make of the input reads back as the input.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/obfs/sudoku/conn.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"
#include "transport/sudoku/obfs/sudoku/packed_conn.h"

using namespace tarsel::transport::sudoku;
using namespace tarsel::transport::sudoku::obfs::sudoku;
namespace conn = tarsel::common::net::conn;

namespace {

const std::vector<TablePtr>& Tables() {
  static const std::vector<TablePtr> tables = {
      *NewTableWithCustom("fuzz", "prefer_entropy", ""),
      *NewTableWithCustom("fuzz", "prefer_ascii", ""),
      *NewTableWithCustom("fuzz", "prefer_entropy", "xpxvvpvv"),
  };
  return tables;
}

conn::Task<std::vector<uint8_t>> Drain(conn::Conn& c, size_t step) {
  std::vector<uint8_t> out, buf(step);
  for (;;) {
    auto r = co_await c.Read(buf);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
    if (r.err) co_return out;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::asio::io_context ioc;
  std::vector<uint8_t> in(data, data + size);
  size_t step = size > 0 ? 1 + data[0] % 64 : 1;
  for (const TablePtr& t : Tables()) {
    auto raw = std::make_shared<fakes::MemoryConn>(ioc.get_executor(), in, step);
    auto codec = std::make_shared<Conn>(raw, t, 0, 0, true);
    conn::RunTask(ioc, Drain(*codec, step));
    auto packed_raw = std::make_shared<fakes::MemoryConn>(ioc.get_executor(), in, step);
    auto packed = std::make_shared<PackedConn>(packed_raw, t, 0, 0);
    conn::RunTask(ioc, Drain(*packed, step));

    if (in.empty()) continue;
    auto sink = std::make_shared<fakes::MemoryConn>(ioc.get_executor());
    auto writer = std::make_shared<Conn>(sink, t, 10, 90, false);
    conn::RunTask(ioc, writer->Write(in));
    auto back = std::make_shared<Conn>(
        std::make_shared<fakes::MemoryConn>(ioc.get_executor(), sink->Written(), step), t, 0, 0,
        false);
    if (conn::RunTask(ioc, Drain(*back, step)) != in) std::abort();
    auto packed_sink = std::make_shared<fakes::MemoryConn>(ioc.get_executor());
    auto packed_writer = std::make_shared<PackedConn>(packed_sink, t, 10, 90);
    conn::RunTask(ioc, packed_writer->Write(in));
    auto packed_back = std::make_shared<PackedConn>(
        std::make_shared<fakes::MemoryConn>(ioc.get_executor(), packed_sink->Written(), step), t, 0,
        0);
    if (conn::RunTask(ioc, Drain(*packed_back, step)) != in) std::abort();
  }
  return 0;
}
