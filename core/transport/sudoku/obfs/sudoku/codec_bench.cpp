// Bytes per second of the Sudoku codec and the packed downlink, writer and reader, over memory,
// with and without padding: where the protocol's CPU per byte goes.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/obfs/sudoku/conn.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"
#include "transport/sudoku/obfs/sudoku/packed_conn.h"

namespace {

using namespace tarsel::transport::sudoku;
using namespace tarsel::transport::sudoku::obfs::sudoku;
namespace conn = tarsel::common::net::conn;

const TablePtr& Entropy() {
  static const TablePtr t = *NewTableWithCustom("bench", "prefer_entropy", "");
  return t;
}

template <class Layer>
std::shared_ptr<Layer> Make(conn::ConnPtr inner, int padding) {
  if constexpr (std::is_same_v<Layer, Conn>) {
    return std::make_shared<Conn>(std::move(inner), Entropy(), padding, padding, false);
  } else {
    return std::make_shared<PackedConn>(std::move(inner), Entropy(), padding, padding);
  }
}

conn::Task<size_t> Drain(conn::Conn& c) {
  std::vector<uint8_t> buf(65536);
  size_t total = 0;
  for (;;) {
    auto r = co_await c.Read(buf);
    total += r.n;
    if (r.err) co_return total;
  }
}

template <class Writer>
void Write(benchmark::State& state) {
  boost::asio::io_context ioc;
  const int padding = static_cast<int>(state.range(0));
  std::vector<uint8_t> block(65536, 0x5A);
  auto sink = std::make_shared<fakes::MemoryConn>(ioc.get_executor());
  auto w = Make<Writer>(sink, padding);
  for (auto _ : state) {
    conn::RunTask(ioc, w->Write(block));
    sink->writes.clear();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}

template <class Reader>
void Read(benchmark::State& state) {
  boost::asio::io_context ioc;
  const int padding = static_cast<int>(state.range(0));
  std::vector<uint8_t> block(1 << 20, 0x5A);
  auto sink = std::make_shared<fakes::MemoryConn>(ioc.get_executor());
  auto w = Make<Reader>(sink, padding);
  conn::RunTask(ioc, w->Write(block));
  const auto wire = sink->Written();
  for (auto _ : state) {
    auto r = Make<Reader>(std::make_shared<fakes::MemoryConn>(ioc.get_executor(), wire), 0);
    benchmark::DoNotOptimize(conn::RunTask(ioc, Drain(*r)));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}

BENCHMARK_TEMPLATE(Write, Conn)->Arg(0)->Arg(20);
BENCHMARK_TEMPLATE(Read, Conn)->Arg(0)->Arg(20);
BENCHMARK_TEMPLATE(Write, PackedConn)->Arg(0)->Arg(20);
BENCHMARK_TEMPLATE(Read, PackedConn)->Arg(0)->Arg(20);

}  // namespace
