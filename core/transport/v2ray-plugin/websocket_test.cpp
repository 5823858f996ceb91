// The WebSocket settings made from the plug-in's option.
#include "transport/v2ray-plugin/websocket.h"

#include <gtest/gtest.h>

namespace tarsel::transport::v2ray_plugin {
namespace {

TEST(WebsocketSettingsTest, HeadersAndTlsServerName) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> headers;
    std::string server_name;
  };
  const std::vector<Case> cases = {
      {"no host header", {{"x-a", "1"}, {"X-A", "2"}}, "cdn.example.com"},
      {"host header wins", {{"host", "front.example.com"}}, "front.example.com"},
      {"empty host header", {{"Host", ""}}, "cdn.example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Option o;
    o.Host = "cdn.example.com";
    o.Path = "/ws";
    o.Headers = c.headers;
    o.TLS = true;
    o.SkipCertVerify = true;
    auto ws = WebsocketSettings(o);
    ASSERT_TRUE(ws) << ws.error().text();
    EXPECT_TRUE(ws->TLS);
    ASSERT_TRUE(ws->TLSConfig);
    EXPECT_EQ(ws->TLSConfig->ServerName, c.server_name);
    EXPECT_EQ(ws->TLSConfig->NextProtos, std::vector<std::string>{"http/1.1"});
    if (c.name == "no host header") {
      EXPECT_EQ(ws->Headers.at("X-A"), (std::vector<std::string>{"2", "1"}));
    }
  }
  Option plain;
  plain.Host = "cdn.example.com";
  auto ws = WebsocketSettings(plain);
  ASSERT_TRUE(ws);
  EXPECT_FALSE(ws->TLS);
  EXPECT_FALSE(ws->TLSConfig);
}

}  // namespace
}  // namespace tarsel::transport::v2ray_plugin
