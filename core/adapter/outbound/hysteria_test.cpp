// Building "hysteria" entries: the constructor's checks and the client settings it derives.
#include "adapter/outbound/hysteria.h"

#include <gtest/gtest.h>

#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/structure/value.h"

namespace tarsel::adapter::outbound {
namespace {

auto BuildHysteriaEntry(const std::string& fields) {
  return ParseEntryForTest(R"({"name":"h","type":"hysteria","server":"example.com","port":443)" +
                           fields + "}");
}

TEST(HysteriaEntry, ConstructorChecks) {
  struct Case {
    std::string fields;
    std::string want;  // empty: builds
  };
  const Case cases[] = {
      {R"(,"up":"10 Mbps","down":"50 Mbps")", ""},
      {R"(,"up":"10 Mbps")", "'' has unset fields: down"},
      {R"(,"up":"0","down":"50","up-speed":5)", "invaild upload speed: 0"},
      {R"(,"up":"10","down":"0")", "invaild download speed: 0"},
      {R"(,"up":"10","down":"10","auth":"%%%")", "illegal base64 data at input byte 0"},
      {R"(,"up":"10","down":"10","protocol":"faketcp")", ""},
      // The port list is read when connecting (its errors come from the dial).
      {R"(,"up":"10","down":"10","ports":"1000-1002")", ""},
      {R"(,"up":"10","down":"10","ports":"1-2-3")", ""},
  };
  for (const Case& c : cases) {
    auto built = BuildHysteriaEntry(c.fields);
    if (c.want.empty()) {
      EXPECT_TRUE(built.ok()) << c.fields << ": " << built.error().text();
    } else {
      ASSERT_FALSE(built.ok()) << c.fields;
      EXPECT_EQ(built.error().text(), c.want) << c.fields;
    }
  }
}

TEST(HysteriaEntry, DerivedClientSettings) {
  struct Case {
    std::string fields;
    uint64_t send, receive;
    std::string protocol, auth;
    uint64_t stream_window, connection_window;
  };
  const Case cases[] = {
      {R"(,"up":"100 Mbps","up-speed":50,"down":"20")", 6'250'000, 2'500'000, "udp", "", 15'728'640,
       67'108'864},
      {R"(,"up":"20","down":"20","auth":"c2VjcmV0","auth-str":"other")", 2'500'000, 2'500'000,
       "udp", "secret", 15'728'640, 67'108'864},
      {R"(,"up":"20","down":"20","auth-str":"plain","protocol":"udp","obfs-protocol":"wechat-video")",
       2'500'000, 2'500'000, "wechat-video", "plain", 15'728'640, 67'108'864},
      {R"(,"up":"20","down":"20","recv-window-conn":2000000)", 2'500'000, 2'500'000, "udp", "",
       2'000'000, 67'108'864},
  };
  for (const Case& c : cases) {
    auto entry = common::structure::FromJSON(
        R"({"name":"h","type":"hysteria","server":"example.com","port":443)" + c.fields + "}");
    ASSERT_TRUE(entry.ok());
    HysteriaOption o;
    ASSERT_FALSE(ProxyDecoder().Decode(*entry, &o)) << c.fields;
    auto built = NewHysteria(o);
    ASSERT_TRUE(built.ok()) << c.fields << ": " << built.error().text();
    auto h = *built;
    const auto& s = h->ClientSettings();
    EXPECT_EQ(s.send_bps, c.send) << c.fields;
    EXPECT_EQ(s.receive_bps, c.receive) << c.fields;
    EXPECT_EQ(s.protocol, c.protocol) << c.fields;
    EXPECT_EQ(s.auth, c.auth) << c.fields;
    EXPECT_EQ(s.quic.stream_window, c.stream_window) << c.fields;
    EXPECT_EQ(s.quic.connection_window, c.connection_window) << c.fields;
    EXPECT_EQ(s.tls->NextProtos, std::vector<std::string>{"hysteria"}) << c.fields;
    EXPECT_EQ(h->Option().HopInterval, 10);
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
