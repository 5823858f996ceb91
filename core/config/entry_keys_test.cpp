// Keys of proxy and listener entries written with "_" where the key has "-" (as many
// subscriptions write them) must reach their fields: a dropped "dialer_proxy" silently sends
// the traffic out directly instead of through the user's upstream proxy.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config.h"
#include "config/parse_fixture_for_test.h"
#include "listener/inbound/base.h"

namespace tarsel::config {
namespace {

class EntryKeysTest : public testing::ParseFixture {};

constant::ProxyInfo InfoOf(const Config& cfg, const std::string& name) {
  auto it = cfg.Proxies.find(name);
  if (it == cfg.Proxies.end()) return {};
  return it->second->Adapter()->ProxyInfo();
}

std::string ListenerText(const Config& cfg, const std::string& name) {
  auto it = cfg.Listeners.find(name);
  if (it == cfg.Listeners.end()) return "";
  auto option = std::dynamic_pointer_cast<listener::inbound::OptionConfig>(it->second->Config());
  return option ? option->Text() : "";
}

TEST_F(EntryKeysTest, UnderscoreKeysFillTheFieldsOfProxiesAndListeners) {
  const std::string upstream =
      "proxies:\n"
      "  - {name: up, type: socks5, server: 127.0.0.1, port: 1080}\n";
  struct Row {
    std::string what;
    std::string yaml;
    std::function<void(const Config&)> check;
  };
  const std::vector<Row> rows = {
      {"http proxy",
       upstream + "  - {name: p, type: http, server: 127.0.0.1, port: 8080, dialer_proxy: up,\n"
                  "     interface_name: eth9, routing_mark: 7, tfo: true}\n",
       [](const Config& cfg) {
         const constant::ProxyInfo info = InfoOf(cfg, "p");
         EXPECT_EQ(info.DialerProxy, "up");
         EXPECT_EQ(info.Interface, "eth9");
         EXPECT_EQ(info.RoutingMark, 7);
         EXPECT_TRUE(info.TFO);
       }},
      {"socks5 proxy, letters in another case",
       upstream + "  - {name: s, type: socks5, server: 127.0.0.1, port: 1081, Dialer_Proxy: up,\n"
                  "     INTERFACE_NAME: eth8}\n",
       [](const Config& cfg) {
         const constant::ProxyInfo info = InfoOf(cfg, "s");
         EXPECT_EQ(info.DialerProxy, "up");
         EXPECT_EQ(info.Interface, "eth8");
       }},
      {"shadowsocks proxy",
       upstream + "  - {name: ss, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm,\n"
                  "     password: pw, dialer_proxy: up, routing_mark: 9}\n",
       [](const Config& cfg) {
         const constant::ProxyInfo info = InfoOf(cfg, "ss");
         EXPECT_EQ(info.DialerProxy, "up");
         EXPECT_EQ(info.RoutingMark, 9);
       }},
      {"the exact key wins over its underscore form",
       upstream + "  - {name: both, type: http, server: 127.0.0.1, port: 8080,\n"
                  "     dialer_proxy: DIRECT, dialer-proxy: up}\n",
       [](const Config& cfg) { EXPECT_EQ(InfoOf(cfg, "both").DialerProxy, "up"); }},
      {"mixed listener",
       "listeners:\n"
       "  - {name: in, type: mixed, port: 0, routing_mark: 5}\n",
       [](const Config& cfg) {
         EXPECT_NE(ListenerText(cfg, "in").find(R"("RoutingMark":5)"), std::string::npos)
             << ListenerText(cfg, "in");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto cfg = ParseYAML(row.yaml);
    ASSERT_TRUE(cfg) << cfg.error().text();
    row.check(**cfg);
  }
}

}  // namespace
}  // namespace tarsel::config
