// The Snell listener behind its ShadowTLS layer (version 3, a TLS nginx as its site, reached
// through the engine's tunnel): the Snell outbound with "obfs-opts" mode "shadow-tls"
// downloads from nginx byte-exact.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"
#include "listener/interop_for_test.h"
#include "listener/snell/listener.h"
#include "support/nginx_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "tunnel/direct_tunnel_for_test.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::listener::snell {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace nt = nerovik::testing;
namespace engine = ::tarsel::tunnel;

constexpr char kSnellSite[] = "snell-site.nerovik.test";

TEST(SnellListener, BehindShadowTLS) {
  nt::TempDir dir("snell-shadowtls");
  const std::string file = interop::WriteRandomFile(dir, 200 * 1024, 3);
  interop::WriteServerCertificate(dir, kSnellSite);
  nt::NginxServer nginx({.root = dir.Path(),
                         .locations = "ssl_protocols TLSv1.2 TLSv1.3;",
                         .certificate = dir.File("cert.pem"),
                         .key = dir.File("key.pem")});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  engine::statistic::Manager stats;
  auto tunnel = std::make_shared<engine::Tunnel>();
  engine::testing::RouteEverythingDirect(*tunnel, stats, ioc.get_executor());
  std::thread runner([&] { ioc.run(); });

  const uint16_t port = nt::FreePort();
  ListenerSettings settings;
  settings.Listen = "127.0.0.1:" + std::to_string(port);
  settings.Server = {.psk = "snell-psk", .version = 4, .udp = false};
  settings.Layers = {"shadow-tls"};
  settings.ShadowTLS.Enable = true;
  settings.ShadowTLS.Version = 3;
  settings.ShadowTLS.Users = {{"snell-user", "snell-layer"}};
  settings.ShadowTLS.Handshake.Dest = "127.0.0.1:" + std::to_string(nginx.TlsPort());
  auto listener =
      NewListener({ioc.get_executor(), component::listen::NewListenConfig(), tunnel, {}}, settings);
  ASSERT_TRUE(listener) << listener.error().text();

  adapter::outbound::RegisterProxyTypes();
  auto entry = common::structure::FromJSON(
      R"({"name":"s","type":"snell","server":"127.0.0.1","psk":"snell-psk","version":4,"port":)" +
      std::to_string(port) + R"(,"obfs-opts":{"mode":"shadow-tls","host":")" + kSnellSite +
      R"(","password":"snell-layer","version":3,"skip-cert-verify":true}})");
  ASSERT_TRUE(entry.ok());
  auto proxy = adapter::ParseProxy(*entry);
  ASSERT_TRUE(proxy.ok()) << proxy.error().text();
  asio::io_context client;
  const std::string body = conn::RunTask(client, [&]() -> conn::Task<std::string> {
    auto metadata = std::make_shared<constant::Metadata>();
    metadata->NetWork = constant::TCP;
    metadata->DstIP = asio::ip::address_v4::loopback();
    metadata->DstPort = nginx.Port();
    auto c = co_await (*proxy)->DialContext(context::Context::Background(), metadata);
    if (!c) co_return "dial: " + c.error().text();
    (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
    co_await (*c)->Write(conn::Bytes("GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    std::string response;
    std::vector<uint8_t> buf(16 * 1024);
    for (;;) {
      conn::IoResult r = co_await (*c)->Read(buf);
      response.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
      if (r.err) break;
    }
    (*c)->Close();
    const size_t at = response.find("\r\n\r\n");
    co_return at == std::string::npos ? response : response.substr(at + 4);
  }());
  EXPECT_EQ(body.size(), file.size()) << body.substr(0, 200);
  EXPECT_TRUE(body == file);
  (*listener)->Close();
  work.reset();
  ioc.stop();
  runner.join();
}

}  // namespace
}  // namespace tarsel::listener::snell
