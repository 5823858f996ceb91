// Shadowsocks behind ShadowTLS: the "ss" adapter with the "shadow-tls" plug-in, the engine's
// ShadowTLS server with nginx as its handshake site, and ss-server (shadowsocks-libev) behind
// it; a download from nginx's plain port arrives byte-exact for every ShadowTLS version.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <random>
#include <thread>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/net/conn/run_for_test.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/shadowtls/server_for_test.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace nt = nerovik::testing;
namespace stls = transport::shadowtls;

constexpr char kSite[] = "site.shadowtls.test";
constexpr char kShadowTLSPassword[] = "camouflage-secret";
constexpr char kBehindShadowTLSPassword[] = "ss-behind-shadowtls";
constexpr size_t kShadowTLSFileSize = 256 * 1024;

TEST(ShadowTLSPlugin, ShadowsocksReachesSsServerThroughEveryVersion) {
  nt::TempDir dir("ss-shadowtls");
  std::mt19937 rng(5);
  std::string file(kShadowTLSFileSize, '\0');
  for (auto& ch : file)
    ch = static_cast<char>(rng());
  dir.Write("file", file);
  nt::Shell(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ") +
            "-days 1 -subj /CN=" + kSite + " -addext subjectAltName=DNS:" + kSite + " -keyout " +
            dir.File("key.pem") + " -out " + dir.File("cert.pem") + " 2>/dev/null");
  // The TLS 1.3 site sends session tickets after the client's Finished, which a version 2
  // server relays ahead of its own data.
  nt::NginxServer nginx({.root = dir.Path(),
                         .locations = "ssl_protocols TLSv1.2 TLSv1.3;\nssl_session_tickets on;",
                         .certificate = dir.File("cert.pem"),
                         .key = dir.File("key.pem")});
  nt::NginxServer nginx12({.root = dir.Path(),
                           .locations = "ssl_protocols TLSv1.2;",
                           .certificate = dir.File("cert.pem"),
                           .key = dir.File("key.pem")});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  ASSERT_TRUE(nginx12.Ready()) << nginx12.ErrorLog();
  const uint16_t ss_port = nt::FreePort();
  nt::PeerProcess ss({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(ss_port), "-k",
                      kBehindShadowTLSPassword, "-m", "aes-128-gcm"},
                     {.log_file = dir.File("ss.log"), .env = {}});
  ASSERT_TRUE(ss.WaitListening(ss_port)) << dir.Read("ss.log");

  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::thread runner([&] { ioc.run(); });
  RegisterProxyTypes();
  struct Case {
    int version;
    bool tls12_site;
  } cases[] = {{1, false}, {2, false}, {2, true}, {3, false}};
  for (const Case& run : cases) {
    const int version = run.version;
    SCOPED_TRACE("version " + std::to_string(version) + (run.tls12_site ? " TLS 1.2 site" : ""));
    std::vector<stls::User> users = {{"ss-user", kShadowTLSPassword}};
    auto config = stls::NewServerConfig(
        version, kShadowTLSPassword, users,
        {"127.0.0.1:" + std::to_string(run.tls12_site ? nginx12.TlsPort() : nginx.TlsPort()),
         stls::testing::LoopbackDial()},
        std::nullopt, false, 0);
    ASSERT_TRUE(config.ok()) << config.error().text();
    stls::testing::TestServer server(ioc, *config, stls::testing::TestServer::RelayTo(ss_port));

    auto entry = common::structure::FromJSON(
        R"({"name":"ss-shadowtls","type":"ss","server":"127.0.0.1","port":)" +
        std::to_string(server.Port()) + R"(,"cipher":"aes-128-gcm","password":")" +
        kBehindShadowTLSPassword +
        R"(","plugin":"shadow-tls","client-fingerprint":"chrome","plugin-opts":{"host":")" + kSite +
        R"(","password":")" + kShadowTLSPassword + R"(","version":)" + std::to_string(version) +
        R"(,"skip-cert-verify":true}})");
    ASSERT_TRUE(entry.ok());
    auto proxy = ParseProxy(*entry);
    ASSERT_TRUE(proxy.ok()) << proxy.error().text();

    std::string body =
        asio::co_spawn(
            ioc,
            [&]() -> conn::Task<std::string> {
              auto metadata = std::make_shared<constant::Metadata>();
              metadata->NetWork = constant::TCP;
              metadata->DstIP = asio::ip::address_v4::loopback();
              metadata->DstPort = nginx.Port();
              auto c = co_await (*proxy)->DialContext(context::Context::Background(), metadata);
              if (!c) co_return "dial: " + c.error().text();
              (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
              const std::string request = "GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
              co_await (*c)->Write(conn::Bytes(request));
              std::string response;
              std::vector<uint8_t> buf(16 * 1024);
              for (;;) {
                conn::IoResult r = co_await (*c)->Read(buf);
                response.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
                if (r.err) {
                  if (!Is(r.err, conn::kEOF)) response = "read: " + r.err.text();
                  break;
                }
              }
              (*c)->Close();
              const size_t at = response.find("\r\n\r\n");
              co_return at == std::string::npos ? response : response.substr(at + 4);
            },
            asio::use_future)
            .get();
    EXPECT_EQ(body.size(), file.size()) << body.substr(0, 200);
    EXPECT_TRUE(body == file);
    EXPECT_TRUE(server.Errors().empty()) << server.Errors().front();
    server.Stop();
    // The acceptor's close runs on the io_context before the server goes away.
    asio::co_spawn(
        ioc, []() -> conn::Task<void> { co_return; }, asio::use_future)
        .get();
  }
  work.reset();
  runner.join();
}

}  // namespace
}  // namespace tarsel::adapter::outbound
