// The relay's copy must not allocate per read: after the first reads have warmed the pools,
// moving 16 times more bytes costs no more allocations.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "common/net/conn/copy.h"
#include "common/net/conn/run_for_test.h"

namespace {
// Counts allocations made on the thread that runs the copy.
thread_local bool counting = false;
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tarsel::common::net::conn {
namespace {
namespace asio = boost::asio;
using asio::ip::tcp;

// Sends `chunks` blocks of 16 KiB from a plain socket through Copy to a plain socket that
// drains them; returns the allocations made by the copying thread.
long AllocationsForCopy(int chunks) {
  asio::io_context ioc;
  tcp::acceptor in_acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
  tcp::acceptor out_acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
  tcp::socket source(ioc), sink(ioc);
  source.connect(in_acceptor.local_endpoint());
  auto from = std::make_shared<TcpConn>(in_acceptor.accept());
  tcp::socket to_socket(ioc);
  to_socket.connect(out_acceptor.local_endpoint());
  sink = out_acceptor.accept();
  auto to = std::make_shared<TcpConn>(std::move(to_socket));

  std::thread writer([&] {
    std::vector<char> block(16384, 'x');
    for (int i = 0; i < chunks; ++i)
      asio::write(source, asio::buffer(block));
    source.shutdown(tcp::socket::shutdown_send);
  });
  std::thread reader([&] {
    std::vector<char> block(65536);
    boost::system::error_code ec;
    while (!ec)
      sink.read_some(asio::buffer(block), ec);
  });
  allocations = 0;
  counting = true;
  CopyResult r = RunTask(ioc, Copy(*to, *from));
  counting = false;
  (void)to->CloseWrite();
  writer.join();
  reader.join();
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.n, chunks * 16384);
  return allocations.load();
}

TEST(Copy, AllocatesNothingPerRead) {
  AllocationsForCopy(8);  // warms the pools and asio's frame caches
  long small = AllocationsForCopy(64);
  long large = AllocationsForCopy(1024);
  EXPECT_LE(large - small, 4) << "small " << small << ", large " << large;
}

}  // namespace
}  // namespace tarsel::common::net::conn
