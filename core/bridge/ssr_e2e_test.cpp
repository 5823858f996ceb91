// The real NerovikCore with one "ssr" line per obfuscation and protocol: curl through its mixed
// port reaches nginx through the test ShadowsocksR server of that line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "support/nginx_server.h"
#include "support/ports.h"
#include "support/ssr_server.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::SsrServer;
using nerovik::testing::SsrServerOptions;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::CoreClient;
using testing::Json;
using testing::LinesClientConfig;
using testing::StartWithConfig;

TEST(ShadowsocksRE2E, CurlReachesNginxThroughEveryObfsAndProtocol) {
  TempDir dir("ssr-e2e");
  dir.Write("file.txt", std::string(200 * 1024, 's'));
  NginxServer nginx({.root = dir.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  const std::vector<std::string> obfs_names = {"plain", "http_simple", "http_post", "random_head",
                                               "tls1.2_ticket_auth"};
  const std::vector<std::string> protocols = {"origin",           "auth_sha1_v4", "auth_aes128_md5",
                                              "auth_aes128_sha1", "auth_chain_a", "auth_chain_b"};
  std::vector<std::unique_ptr<SsrServer>> servers;
  Json proxies = Json::array();
  for (const auto& obfs : obfs_names) {
    for (const auto& protocol : protocols) {
      // The ciphers take turns over the lines.
      const std::string cipher = servers.size() % 2 == 0 ? "aes-256-ctr" : "none";
      SsrServerOptions options;
      options.cipher = cipher;
      options.password = "ssr-e2e-secret";
      options.obfs = obfs;
      options.protocol = protocol;
      options.users = {{42, "line-user"}};
      servers.push_back(std::make_unique<SsrServer>(options));
      Json proxy{{"name", obfs + "/" + protocol},
                 {"type", "ssr"},
                 {"server", "127.0.0.1"},
                 {"port", servers.back()->Port()},
                 {"password", options.password},
                 {"cipher", cipher},
                 {"obfs", obfs},
                 {"protocol", protocol}};
      if (servers.size() % 3 == 0) proxy["protocol-param"] = "42:line-user";
      if (obfs == "http_simple") proxy["obfs-param"] = "cdn.example.com";
      proxies.push_back(proxy);
    }
  }

  TempDir home("ssr-e2e-client");
  CoreClient client(NEROVIK_CORE_PATH);
  ASSERT_TRUE(client.Connected());
  const uint16_t mixed = FreePort();
  ASSERT_EQ(StartWithConfig(client, home.Path(), LinesClientConfig(mixed, proxies)), "");
  ASSERT_TRUE(WaitTcpListening(mixed));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed);
  for (size_t i = 0; i < proxies.size(); ++i) {
    const std::string name = proxies[i]["name"];
    SCOPED_TRACE(name);
    EXPECT_EQ(client.Call("changeProxy", Json{{"group-name", "Lines"}, {"proxy-name", name}}.dump())
                  .get<std::string>(),
              "");
    EXPECT_EQ(Shell("curl -s -m 15 -o /dev/null -w '%{size_download}' --socks5-hostname " + proxy +
                    " " + nginx.Url("/file.txt")),
              std::to_string(200 * 1024));
    EXPECT_TRUE(servers[i]->Refusals().empty()) << servers[i]->Refusals().front();
    EXPECT_GE(servers[i]->Accepted(), 1);
  }
  EXPECT_EQ(client.Call("stopListener"), true);
}

}  // namespace
}  // namespace tarsel::bridge
