// The UDP socket buffers asked for under a datagram connection: capped at the system's maximum,
// or beyond it where the process may (root here, or CAP_NET_ADMIN).
#include "common/net/conn/socket_buffers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <fstream>

#include "common/net/conn/udp_conn.h"

namespace tarsel::common::net::conn {
namespace {

int SystemReceiveBufferMax() {
  std::ifstream in("/proc/sys/net/core/rmem_max");
  int bytes = 0;
  in >> bytes;
  return bytes;
}

TEST(SocketBuffers, ReceiveBufferFollowsTheLimitAsked) {
  const int system_max = SystemReceiveBufferMax();
  ASSERT_GT(system_max, 0);
  const int wanted = 4 * system_max;
  struct Case {
    const char* name;
    BufferLimit limit;
    bool beyond_system;  // whether the size granted may pass the system's maximum
  };
  const Case cases[] = {
      {"system", BufferLimit::kSystem, false},
      {"beyond system", BufferLimit::kBeyondSystem, ::geteuid() == 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    boost::asio::ip::udp::socket socket(ioc, {boost::asio::ip::address_v4::loopback(), 0});
    UdpConn conn(std::move(socket));
    SetSocketBuffers(conn, wanted, c.limit);
    boost::asio::socket_base::receive_buffer_size got;
    conn.socket().get_option(got);
    // Linux reports twice what it grants (its bookkeeping share included), some kernels the
    // size itself: either way within twice the maximum when capped, at least `wanted` beyond.
    if (c.beyond_system) {
      EXPECT_GE(got.value(), wanted);
    } else {
      EXPECT_LE(got.value(), 2 * system_max);
    }
  }
}

}  // namespace
}  // namespace tarsel::common::net::conn
