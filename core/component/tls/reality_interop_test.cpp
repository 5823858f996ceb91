// The REALITY client against nginx, a real site that knows nothing of REALITY: the handshake
// verifies against the system roots (the test CA through SSL_CERT_FILE), fails with "REALITY
// authentication failed", and the client then browses the site as a browser would: one HTTP/2
// GET with a "padding" cookie of 30 to 61 zeros, then it hangs up 5 to 14 seconds later.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/tls/reality.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::component::tls {
namespace {

namespace nc = common::net::conn;
using Clock = std::chrono::steady_clock;

// Passes everything through and notes when the connection is closed.
class CloseProbe final : public nc::Conn {
 public:
  CloseProbe(nc::ConnPtr inner, std::optional<Clock::time_point>& closed)
      : inner_(std::move(inner)), closed_(closed) {}
  nc::Executor get_executor() override { return inner_->get_executor(); }
  nc::Task<nc::IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  nc::Task<nc::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Error Close() override {
    if (!closed_) closed_ = Clock::now();
    return inner_->Close();
  }
  nc::Addr LocalAddr() override { return inner_->LocalAddr(); }
  nc::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(nc::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(nc::Deadline t) override { return inner_->SetWriteDeadline(t); }
  nc::Conn* Upstream() override { return inner_.get(); }

 private:
  nc::ConnPtr inner_;
  std::optional<Clock::time_point>& closed_;
};

// A test CA (ca.crt) and the site's certificate for "test.local" under it (site.crt, site.key)
// in `dir`.
bool MakeRealSiteCertificate(nerovik::testing::TempDir& dir) {
  const std::string& d = dir.Path();
  dir.Write("ext", "subjectAltName=DNS:test.local\n");
  const std::vector<std::string> script = {
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
          "/ca.key -out " + d + "/ca.crt -subj /CN=NerovikTestCA -days 2",
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
          "/site.key -out " + d + "/site.csr -subj /CN=test.local",
      "openssl x509 -req -in " + d + "/site.csr -CA " + d + "/ca.crt -CAkey " + d +
          "/ca.key -CAcreateserial -out " + d + "/site.crt -days 2 -extfile " + d + "/ext",
  };
  for (const auto& cmd : script) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) {
      ADD_FAILURE() << cmd;
      return false;
    }
  }
  return true;
}

TEST(RealityInteropTest, RealSiteIsBrowsedAndLeft) {
  if (nerovik::testing::FindProgram("openssl").empty() ||
      nerovik::testing::FindProgram("nginx").empty())
    GTEST_SKIP() << "needs openssl and nginx";
  nerovik::testing::TempDir dir("nv-reality");
  const std::string& d = dir.Path();
  ASSERT_TRUE(MakeRealSiteCertificate(dir));

  nerovik::testing::NginxServer nginx(
      {.locations = "access_log " + d + "/access.log reality;\n  location / { return 200 ok; }",
       .http = "log_format reality '$request|$http_cookie|$http_user_agent';",
       .certificate = d + "/site.crt",
       .key = d + "/site.key",
       .http2 = true});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  // The site's chain is checked against the system's roots, which the test CA stands in for.
  ASSERT_EQ(setenv("SSL_CERT_FILE", (d + "/ca.crt").c_str(), 1), 0);

  boost::asio::io_context ioc;
  Error err;
  std::optional<Clock::time_point> returned;
  std::optional<Clock::time_point> closed;
  std::string log;
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto tcp = co_await nc::DialTcp({boost::asio::ip::make_address("127.0.0.1"), nginx.TlsPort()});
    if (!tcp) {
      err = tcp.error();
      co_return;
    }
    auto probe = std::make_shared<CloseProbe>(*tcp, closed);
    RealityConfig config;
    config.PublicKey[0] = 9;  // the site has no such key
    auto conn = co_await GetRealityConn(nullptr, probe, "test.local", config,
                                        GetFingerprint("chrome").first);
    returned = Clock::now();
    if (conn) co_return;
    err = conn.error();
    // The fallback runs on; wait for it to hang up (20 s at most).
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int i = 0; i < 200 && !closed; ++i) {
      timer.expires_after(std::chrono::milliseconds(100));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }());
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(err) << "the site was taken for a REALITY server";
  EXPECT_TRUE(Is(err, ErrRealityAuthenticationFailed)) << err.text();
  EXPECT_EQ(err.text(), "REALITY authentication failed");

  log = dir.Read("access.log");
  const std::regex line(R"(GET / HTTP/2\.0\|padding=(0+)\|Chrome\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log, m, line)) << log;
  EXPECT_GE(m[1].length(), 30);
  EXPECT_LE(m[1].length(), 61);
  ASSERT_TRUE(closed) << "the fallback did not hang up";
  const auto linger = std::chrono::duration<double>(*closed - *returned).count();
  EXPECT_GE(linger, 5.0);
  EXPECT_LT(linger, 15.0);
}

// A site that takes the GET and never answers (nginx waiting on an upstream that accepts
// nothing) is left 30 seconds after it. Slow: run by its own CTest entry.
TEST(RealityInteropTest, DISABLED_SilentSiteIsLeftAfterThirtySeconds) {
  if (nerovik::testing::FindProgram("openssl").empty() ||
      nerovik::testing::FindProgram("nginx").empty())
    GTEST_SKIP() << "needs openssl and nginx";
  nerovik::testing::TempDir dir("nv-reality-silent");
  const std::string& d = dir.Path();
  ASSERT_TRUE(MakeRealSiteCertificate(dir));
  boost::asio::io_context ioc;
  // Listens and never accepts: connections complete in the backlog and hear nothing.
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::address_v4::loopback(), 0});
  nerovik::testing::NginxServer nginx(
      {.locations = "access_log " + d + "/access.log silent;\n  location / { proxy_pass http://" +
                    "127.0.0.1:" + std::to_string(silent.local_endpoint().port()) +
                    "; proxy_read_timeout 120s; }",
       .http = "log_format silent '$request|$status';",
       .certificate = d + "/site.crt",
       .key = d + "/site.key",
       .http2 = true});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  ASSERT_EQ(setenv("SSL_CERT_FILE", (d + "/ca.crt").c_str(), 1), 0);

  Error err;
  std::optional<Clock::time_point> returned;
  std::optional<Clock::time_point> closed;
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto tcp = co_await nc::DialTcp({boost::asio::ip::make_address("127.0.0.1"), nginx.TlsPort()});
    if (!tcp) {
      err = tcp.error();
      co_return;
    }
    auto probe = std::make_shared<CloseProbe>(*tcp, closed);
    RealityConfig config;
    config.PublicKey[0] = 9;
    auto conn = co_await GetRealityConn(nullptr, probe, "test.local", config,
                                        GetFingerprint("chrome").first);
    returned = Clock::now();
    if (conn) co_return;
    err = conn.error();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int i = 0; i < 450 && !closed; ++i) {
      timer.expires_after(std::chrono::milliseconds(100));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }());
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(err) << "the site was taken for a REALITY server";
  EXPECT_EQ(err.text(), "REALITY authentication failed");
  ASSERT_TRUE(closed) << "the fallback never hung up";
  const auto waited = std::chrono::duration<double>(*closed - *returned).count();
  EXPECT_GE(waited, 29.5);
  EXPECT_LT(waited, 35.0);
  // nginx logs the request once the client is gone (499: the client closed it).
  std::string log;
  for (int i = 0; i < 50 && log.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log = dir.Read("access.log");
  }
  EXPECT_EQ(log, "GET / HTTP/2.0|499\n");
}

}  // namespace
}  // namespace tarsel::component::tls
