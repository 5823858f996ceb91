#include "adapter/outbound/mieru.h"

#include <gtest/gtest.h>

#include "adapter/outbound/auto_close.h"
#include "adapter/outbound/entry_for_test.h"
#include "common/net/conn/run_for_test.h"
#include "context/cancel/context.h"

namespace tarsel::adapter::outbound {
namespace {

Result<std::shared_ptr<Proxy>> ParseMieruEntry(const std::string& fields) {
  return ParseEntryForTest(
      R"({"name":"m","type":"mieru","server":"10.0.0.1","transport":"TCP","username":"bob",)"
      R"("password":"pw")" +
      fields + "}");
}

TEST(MieruOption, ChecksComeInOrderWithTheirTexts) {
  const std::string wrap = "failed to build mieru client config: failed to validate mieru option: ";
  struct Case {
    std::string fields;
    std::string want;  // the whole error text, or "addr <address>"
  };
  const Case cases[] = {
      {R"(,"port":443)", "addr 10.0.0.1:443"},
      {R"(,"port-range":"3000-3100")", "addr 10.0.0.1:3000"},
      {R"(,"port":443,"server":"::1")", "addr [::1]:443"},
      {R"(,"name":"","port":443)", wrap + "name is empty"},
      {R"(,"server":"","port":443)", wrap + "server is empty"},
      {"", wrap + "either port or port-range must be set"},
      {R"(,"port":443,"port-range":"1-2")",
       wrap + "port and port-range cannot be set at the same time"},
      {R"(,"port":70000)", wrap + "port must be between 1 and 65535"},
      {R"(,"port-range":"3000:3100")", wrap + "invalid port-range format"},
      {R"(,"port-range":"0-100")", wrap + "begin port must be between 1 and 65535"},
      {R"(,"port-range":"1-70000")", wrap + "end port must be between 1 and 65535"},
      {R"(,"port-range":"3000-2000")", wrap + "begin port must be less than or equal to end port"},
      {R"(,"port":443,"transport":"tcp")", wrap + "transport must be TCP or UDP"},
      {R"(,"port":443,"transport":"UDP")", "addr 10.0.0.1:443"},
      {R"(,"port":443,"username":"")", wrap + "username is empty"},
      {R"(,"port":443,"password":"")", wrap + "password is empty"},
      {R"(,"port":443,"multiplexing":"multiplexing_low")",
       wrap + "invalid multiplexing level: multiplexing_low"},
      {R"(,"port":443,"multiplexing":"MULTIPLEXING_HIGH","handshake-mode":"HANDSHAKE_NO_WAIT")",
       "addr 10.0.0.1:443"},
      {R"(,"port":443,"handshake-mode":"NO_WAIT")", wrap + "invalid handshake mode: NO_WAIT"},
      {R"(,"port":443,"traffic-pattern":"MgIIAQ==")", "addr 10.0.0.1:443"},
      {R"(,"port":443,"traffic-pattern":"!")",
       wrap + "failed to decode traffic pattern \"!\": illegal base64 data at input byte 0"},
      {R"(,"port":443,"traffic-pattern":"MgIIBQ==")",
       wrap + "invalid traffic pattern \"MgIIBQ==\": invalid low-entropy mode 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    auto p = ParseMieruEntry(c.fields);
    if (!p) {
      EXPECT_EQ(p.error().text(), c.want);
      continue;
    }
    EXPECT_EQ((*p)->Type(), constant::AdapterType::Mieru);
    EXPECT_TRUE((*p)->SupportUOT());
    EXPECT_EQ("addr " + (*p)->Addr(), c.want);
  }
}

TEST(MieruOption, TheServerGoesIntoTheAddressOrTheDomainName) {
  MieruOption o;
  o.Name = "m";
  o.Port = 443;
  o.Transport = "TCP";
  o.UserName = "bob";
  o.Password = "pw";
  o.Multiplexing = "MULTIPLEXING_MIDDLE";
  for (const std::string server : {"192.0.2.1", "2001:db8::1", "mieru.example"}) {
    o.Server = server;
    auto config = buildMieruClientConfig(o);
    ASSERT_TRUE(config) << config.error().text();
    const bool ip = server != "mieru.example";
    EXPECT_EQ(config->ip_address, ip ? server : "");
    EXPECT_EQ(config->domain_name, ip ? "" : server);
    EXPECT_EQ(config->binding.port, 443);
    EXPECT_EQ(config->multiplexing, transport::mieru::MultiplexingLevel::kMiddle);
    EXPECT_FALSE(config->handshake_mode.has_value());
  }
  o.Transport = "UDP";
  auto udp = buildMieruClientConfig(o);
  ASSERT_TRUE(udp) << udp.error().text();
  EXPECT_EQ(udp->binding.protocol, transport::mieru::TransportProtocol::kUdp);
}

// The packet dialer takes only an IP address with port, before it asks the dialer.
TEST(MieruOption, ThePacketDialerWantsAnIpAddressWithPort) {
  const mieruPacketDialer dialer{nullptr};
  for (const std::string remote :
       {"mieru.example:443", "192.0.2.1", "192.0.2.1:http", "192.0.2.1:70000", "[2001:db8::1]"}) {
    SCOPED_TRACE(remote);
    boost::asio::io_context ioc;
    auto got = common::net::conn::RunTask(
        ioc, dialer.ListenPacket(context::Context::Background(), "udp", "", remote));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text().rfind("invalid address " + remote + ": ", 0), 0u)
        << got.error().text();
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
