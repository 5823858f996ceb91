#include "constant/conn_addr.h"

#include <gtest/gtest.h>

#include "constant/metadata.h"

namespace tarsel::constant {
namespace {

TEST(ToNetAddr, FeedsMetadata) {
  Metadata m;
  auto ip = boost::asio::ip::make_address("10.1.2.3");
  EXPECT_FALSE(m.SetRemoteAddr(ToNetAddr(common::net::conn::Addr::Tcp(ip, 443))));
  EXPECT_EQ(m.DstIP, ip);
  EXPECT_EQ(m.DstPort, 443);
  Metadata d;
  EXPECT_FALSE(
      d.SetRemoteAddr(ToNetAddr(common::net::conn::Addr::Domain("tcp", "example.com", 80))));
  EXPECT_EQ(d.Host, "example.com");
  EXPECT_EQ(ToNetAddr({}), nullptr);
}

}  // namespace
}  // namespace tarsel::constant
