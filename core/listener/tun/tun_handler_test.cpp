#include "listener/tun/tun_handler.h"

#include <gtest/gtest.h>

namespace tarsel::listener::tun {
namespace {

netstack::Endpoint E(const char* ip, uint16_t port) {
  return {boost::asio::ip::make_address(ip), port};
}

TEST(TunDnsHijack, DecidesWhichDestinationsTheEngineAnswers) {
  struct Case {
    std::vector<std::string> hijack;
    netstack::Endpoint destination;
    bool hijacked;
  };
  const Case cases[] = {
      {{"0.0.0.0:53"}, E("192.0.2.99", 53), true},
      {{"0.0.0.0:53"}, E("2001:db8::99", 53), true},  // unspecified matches either family
      {{"0.0.0.0:53"}, E("192.0.2.99", 5353), false},
      {{"0.0.0.0:5353"}, E("0.0.0.0", 5353), true},
      {{"0.0.0.0:5353"}, E("192.0.2.99", 53), true},
      {{"0.0.0.0:5353"}, E("192.0.2.99", 5353), false},
      {{"udp://any:53"}, E("198.51.100.1", 53), true},
      {{"tcp://192.0.2.53:5353"}, E("192.0.2.53", 5353), true},
      {{"tcp://192.0.2.53:5353"}, E("192.0.2.54", 5353), false},
      {{"[2001:db8::53]:53"}, E("2001:db8::53", 53), true},
      {{}, E("198.18.0.1", 53), false},
  };
  for (const Case& c : cases) {
    auto parsed = ParseDnsHijack(c.hijack);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(ShouldHijackDns(*parsed, c.destination), c.hijacked)
        << (c.hijack.empty() ? "" : c.hijack[0]) << " " << c.destination.address.to_string();
  }
}

TEST(TunDnsHijack, BadEntriesNameTheirText) {
  for (const char* bad : {"0.0.0.0", "dns.example:53", "1.2.3.4:99999", "::1:53"}) {
    auto parsed = ParseDnsHijack({bad});
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().text().rfind("parse dns-hijack url error: ", 0), 0u)
        << parsed.error().text();
    EXPECT_NE(parsed.error().text().find(bad), std::string::npos) << parsed.error().text();
  }
}

}  // namespace
}  // namespace tarsel::listener::tun
