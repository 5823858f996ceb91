#include "transport/sudoku/uot.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"

namespace tarsel::transport::sudoku {
namespace {

using common::net::conn::RunTask;
using fakes::MemoryConn;

class UoTTest : public ::testing::Test {
 protected:
  boost::asio::io_context ioc;
  std::vector<uint8_t> Frames(std::initializer_list<std::pair<std::string, size_t>> frames) {
    auto sink = std::make_shared<MemoryConn>(ioc.get_executor());
    for (const auto& [address, n] : frames) {
      EXPECT_FALSE(RunTask(ioc, WriteDatagram(*sink, address, std::vector<uint8_t>(n, 0x61))));
    }
    return sink->Written();
  }
};

TEST_F(UoTTest, FramesRoundTripAndLimitsHold) {
  auto sink = std::make_shared<MemoryConn>(ioc.get_executor());
  EXPECT_EQ(RunTask(ioc, WriteDatagram(*sink, "1.2.3.4:53", std::vector<uint8_t>(65536))).text(),
            "payload too large: 65536");
  EXPECT_EQ(RunTask(ioc, WriteDatagram(*sink, "nowhere", {})).text(),
            "encode address: address nowhere: missing port in address");
  EXPECT_TRUE(sink->writes.empty());

  auto wire = Frames({{"1.2.3.4:53", 0}, {"[2001:db8::1]:443", 65535}, {"example.com:80", 3}});
  auto src = std::make_shared<MemoryConn>(ioc.get_executor(), wire, 1000);
  struct Want {
    std::string address;
    size_t n;
  } want[] = {{"1.2.3.4:53", 0}, {"[2001:db8::1]:443", 65535}, {"example.com:80", 3}};
  for (const auto& w : want) {
    auto d = RunTask(ioc, ReadDatagram(*src));
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->address, w.address);
    EXPECT_EQ(d->payload.size(), w.n);
  }
}

TEST_F(UoTTest, ClientReadsOnlyIPSourcesAndStaysInStep) {
  auto wire = Frames({{"example.com:53", 4},        // a name: skipped on the client
                      {"[::ffff:10.0.0.1]:53", 9},  // too long for the buffer below
                      {"[::ffff:10.0.0.2]:53", 2}});
  UoTPacketConn pc(std::make_shared<MemoryConn>(ioc.get_executor(), wire, 3),
                   UoTPacketConn::Side::kClient);
  std::vector<uint8_t> buf(8);
  auto first = RunTask(ioc, pc.ReadFrom(buf));
  EXPECT_EQ(first.err.text(), "short buffer");
  auto second = RunTask(ioc, pc.ReadFrom(buf));
  ASSERT_FALSE(second.err) << second.err.text();
  EXPECT_EQ(second.n, 2u);
  EXPECT_EQ(second.addr.String(), "10.0.0.2:53");

  UoTPacketConn server(
      std::make_shared<MemoryConn>(ioc.get_executor(), Frames({{"example.com:53", 4}})),
      UoTPacketConn::Side::kServer);
  auto named = RunTask(ioc, server.ReadFrom(buf));
  ASSERT_FALSE(named.err) << named.err.text();
  EXPECT_EQ(named.addr.String(), "example.com:53");

  std::vector<uint8_t> zero{0, 0, 0, 0};
  UoTPacketConn broken(std::make_shared<MemoryConn>(ioc.get_executor(), zero),
                       UoTPacketConn::Side::kClient);
  EXPECT_EQ(RunTask(ioc, broken.ReadFrom(buf)).err.text(), "invalid address length: 0");
  EXPECT_EQ(RunTask(ioc, pc.WriteTo(buf, {})).err.text(), "address is nil");
}

}  // namespace
}  // namespace tarsel::transport::sudoku
