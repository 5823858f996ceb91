// A proxy entry whose "dialer_proxy" (written with "_") names another proxy reaches its own
// server only through that proxy. tinyproxy serves clients from 127.0.0.2 alone, and microsocks
// makes its outgoing connections from 127.0.0.2: an HTTP proxy that dials tinyproxy directly is
// refused, one that dials it through microsocks gets nginx's page.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "config/config.h"
#include "config/parse_fixture_for_test.h"
#include "context/cancel/context.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "tunnel/tunnel.h"

namespace tarsel::config {
namespace {

namespace nc = common::net::conn;
using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::PeerOptions;
using nerovik::testing::PeerProcess;
using nerovik::testing::TempDir;

constexpr char kPage[] = "nerovik-through-the-dialer-proxy";

// Dials 127.0.0.1:port through the proxy, sends a GET and returns the response (or the error).
constant::Task<std::string> Fetch(std::shared_ptr<constant::Proxy> proxy, uint16_t port) {
  auto m = std::make_shared<constant::Metadata>();
  m->DstIP = boost::asio::ip::make_address("127.0.0.1");
  m->DstPort = port;
  auto c = co_await proxy->DialContext(context::cancel::Context::Background(), m);
  if (!c) co_return "error: " + c.error().text();
  (*c)->SetDeadline(nc::Clock::now() + std::chrono::seconds(10));
  const std::string request = "GET / HTTP/1.0\r\nHost: nginx\r\n\r\n";
  co_await (*c)->Write(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
  std::string response;
  std::vector<uint8_t> buf(4096);
  for (;;) {
    nc::IoResult r = co_await (*c)->Read(buf);
    response.append(buf.begin(), buf.begin() + r.n);
    if (r.err) break;
  }
  (*c)->Close();
  co_return response;
}

class DialerProxyInterop : public testing::ParseFixture {};

TEST_F(DialerProxyInterop, AProxyWithADialerProxyDialsThroughIt) {
  TempDir dir("nv-dialer-proxy");
  NginxServer nginx({.locations = "location / { return 200 \"" + std::string(kPage) + "\\n\"; }"});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  const uint16_t socks_port = FreePort();
  PeerProcess socks(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks_port), "-b", "127.0.0.2"});
  ASSERT_TRUE(socks.WaitListening(socks_port)) << "microsocks did not start";

  const uint16_t http_port = FreePort();
  const std::string conf = "Port " + std::to_string(http_port) +
                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.2\n"
                           "User nobody\nGroup nogroup\n";
  PeerOptions log;
  log.log_file = dir.File("tinyproxy.log");
  PeerProcess tinyproxy({"tinyproxy", "-d", "-c", dir.Write("tinyproxy.conf", conf)}, log);
  ASSERT_TRUE(tinyproxy.WaitListening(http_port)) << "tinyproxy did not start";

  const std::string server = "server: 127.0.0.1, port: " + std::to_string(http_port);
  auto cfg = ParseYAML("proxies:\n  - {name: upstream, type: socks5, server: 127.0.0.1, port: " +
                       std::to_string(socks_port) + "}\n  - {name: front, type: http, " + server +
                       ", dialer_proxy: upstream}\n  - {name: bare, type: http, " + server + "}\n");
  ASSERT_TRUE(cfg) << cfg.error().text();
  // The dialer proxy is looked up by name in the engine's tunnel at each dial.
  tunnel::DefaultTunnel()->UpdateProxies((*cfg)->Proxies, (*cfg)->Providers);

  boost::asio::io_context ioc;
  const std::string through = nc::RunTask(ioc, Fetch((*cfg)->Proxies.at("front"), nginx.Port()));
  EXPECT_EQ(through.rfind("HTTP/1.1 200", 0), 0u) << through;
  EXPECT_NE(through.find(kPage), std::string::npos) << through;

  // The direct road is refused, so the page above can only have come through microsocks.
  EXPECT_EQ(nc::RunTask(ioc, Fetch((*cfg)->Proxies.at("bare"), nginx.Port())),
            "error: can not connect remote err code: 403");
  tunnel::DefaultTunnel()->UpdateProxies({}, {});
}

}  // namespace
}  // namespace tarsel::config
