// Delay tests of "https" URLs against nginx with a throwaway certificate: the handshake runs
// over the proxied stream, the certificate is checked against the engine's pool and the URL's
// host, and unified delay sends its second request over the same TLS connection.
#include <gtest/gtest.h>

#include <optional>

#include "adapter/local_adapter_for_test.h"
#include "adapter/proxy.h"
#include "adapter/unified_delay.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/ca/cert_pool.h"
#include "context/cancel/context.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::adapter {
namespace {
namespace asio = boost::asio;
using common::net::conn::Task;
using nerovik::testing::NginxOptions;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;

class HttpsDelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nerovik::testing::FindProgram("nginx").empty()) GTEST_SKIP() << "nginx not installed";
    // A certificate for the address 127.0.0.1 only; no name.
    Shell(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=nv-delay-test -addext subjectAltName=IP:127.0.0.1 -keyout " +
        dir_.File("key.pem") + " -out " + dir_.File("cert.pem") + " 2>/dev/null");
    nginx_.emplace(NginxOptions{
        .locations = "location /generate_204 { return 204; }\n  location / { return 404; }",
        .certificate = dir_.File("cert.pem"),
        .key = dir_.File("key.pem")});
    ASSERT_TRUE(nginx_->Ready()) << nginx_->ErrorLog();
    port_ = nginx_->TlsPort();
    // Every destination is reached through nginx's port, as a proxy forwarding there would.
    proxy_ = NewProxy(std::make_shared<testing::LocalAdapter>(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_)));
  }
  void TearDown() override {
    UnifiedDelay().store(false);
    component::ca::ResetCertificate();
  }

  Result<uint16_t> Test(const std::string& url, const std::string& expected = "204") {
    auto ranges = common::utils::NewUnsignedRanges<uint16_t>(expected).value();
    asio::io_context ioc;
    return common::net::conn::RunTask(ioc, [&]() -> Task<Result<uint16_t>> {
      auto r = co_await proxy_->URLTest(context::Context::Background(), url, ranges);
      co_return r;
    }());
  }

  std::string Url(const std::string& host, const std::string& path = "/generate_204") {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }

  TempDir dir_{"nv-https-delay"};
  uint16_t port_ = 0;
  std::optional<NginxServer> nginx_;
  std::shared_ptr<Proxy> proxy_;
};

TEST_F(HttpsDelayTest, TrustedCertificateGivesADelayAndTheStatusDecides) {
  ASSERT_FALSE(component::ca::AddCertificate(Shell("cat " + dir_.File("cert.pem"))));
  auto ok = Test(Url("127.0.0.1"));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_TRUE(proxy_->AliveForTestUrl(Url("127.0.0.1")));
  EXPECT_LT(proxy_->LastDelayForTestUrl(Url("127.0.0.1")), 0xffff);

  // A 404 answer is no error, but the URL's own state is not alive.
  auto missing = Test(Url("127.0.0.1", "/missing"));
  ASSERT_TRUE(missing.ok()) << missing.error().text();
  EXPECT_FALSE(proxy_->AliveForTestUrl(Url("127.0.0.1", "/missing")));

  // Unified delay sends its second request over the same TLS connection.
  UnifiedDelay().store(true);
  auto twice = Test(Url("127.0.0.1"));
  ASSERT_TRUE(twice.ok()) << twice.error().text();
  EXPECT_TRUE(proxy_->AliveForTestUrl(Url("127.0.0.1")));
}

TEST_F(HttpsDelayTest, UntrustedOrMisnamedCertificateFailsTheTest) {
  auto untrusted = Test(Url("127.0.0.1"));
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error().text().find("certificate"), std::string::npos)
      << untrusted.error().text();
  EXPECT_FALSE(proxy_->AliveForTestUrl(Url("127.0.0.1")));

  // Trusted, but issued for 127.0.0.1 and not for the name in the URL.
  ASSERT_FALSE(component::ca::AddCertificate(Shell("cat " + dir_.File("cert.pem"))));
  auto misnamed = Test(Url("localhost"));
  ASSERT_FALSE(misnamed.ok());
  EXPECT_NE(misnamed.error().text().find("certificate"), std::string::npos)
      << misnamed.error().text();
  EXPECT_FALSE(proxy_->AliveForTestUrl(Url("localhost")));
}

}  // namespace
}  // namespace tarsel::adapter
