// The JLS client against nginx, a real site that knows nothing of JLS: the site's certificate
// is verified like any browser would, and on the fingerprint path the client asks for the home
// page once, with a "padding" cookie of 30 to 61 zeros, before it fails with "tls: jls
// authentication failed". A site whose certificate does not verify gets no request at all.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <optional>
#include <regex>
#include <thread>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/ca/cert_pool.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "transport/jls/client.h"
#include "transport/jls/server.h"

namespace tarsel::transport::jls {
namespace {

namespace nc = common::net::conn;
namespace nt = nerovik::testing;

constexpr char kJlsSiteName[] = "jls-site.nerovik.test";

struct PlainSiteCase {
  const char* name;
  bool tls12_site;
  const char* fingerprint;
  std::optional<std::vector<std::string>> alpn;
  bool site_trusted;
  // The access log line the visit leaves; empty: none.
  const char* request;
  const char* user_agent;
};

TEST(JlsInterop, ClientAtAPlainSiteVerifiesItAsksOncePaddedAndFails) {
  if (nt::FindProgram("openssl").empty() || nt::FindProgram("nginx").empty())
    GTEST_SKIP() << "needs openssl and nginx";
  nt::TempDir dir("nv-jls-plain-site");
  const std::string& d = dir.Path();
  nt::Shell(std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ") +
            "-days 1 -subj /CN=" + kJlsSiteName + " -addext subjectAltName=DNS:" + kJlsSiteName +
            " -keyout " + dir.File("site.key") + " -out " + dir.File("site.crt") + " 2>/dev/null");
  // nginx 1.22 speaks TLS 1.2 at most unless told otherwise; both kinds of site are met.
  const auto site = [&](const std::string& protocols) {
    return nt::NginxOptions{
        .locations = "ssl_protocols " + protocols + ";\n  access_log " + d +
                     "/visits.log jls_visit;\n  location / { return 200 ok; }",
        .http = "log_format jls_visit '$request|$http_cookie|$http_user_agent';",
        .certificate = dir.File("site.crt"),
        .key = dir.File("site.key"),
        .http2 = true};
  };
  nt::NginxServer tls13(site("TLSv1.2 TLSv1.3"));
  nt::NginxServer tls12(site("TLSv1.2"));
  ASSERT_TRUE(tls13.Ready()) << tls13.ErrorLog();
  ASSERT_TRUE(tls12.Ready()) << tls12.ErrorLog();

  const PlainSiteCase cases[] = {
      {"browser hello, h2", false, "chrome", std::nullopt, true, "GET / HTTP/2.0", "Chrome"},
      {"browser hello, http/1.1 only", false, "firefox", std::vector<std::string>{"http/1.1"}, true,
       "GET / HTTP/1.1", "Firefox"},
      {"browser hello, TLS 1.2 site", true, "chrome", std::nullopt, true, "GET / HTTP/2.0",
       "Chrome"},
      {"engine's own hello: no visit", false, "", std::nullopt, true, "", ""},
      {"untrusted site: no visit", false, "chrome", std::nullopt, false, "", ""},
  };
  for (const PlainSiteCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("visits.log", "");
    if (c.site_trusted) {
      ASSERT_FALSE(component::ca::AddCertificate(dir.Read("site.crt")));
    }
    auto config = NewClientConfig(kJlsSiteName, "someone", "a-password", c.alpn);
    ASSERT_TRUE(config);
    config->ClientFingerprint = c.fingerprint;
    boost::asio::io_context ioc;
    const Error err = nc::RunTask(ioc, [&]() -> nc::Task<Error> {
      auto tcp = co_await nc::DialTcp(
          {boost::asio::ip::make_address("127.0.0.1"), (c.tls12_site ? tls12 : tls13).TlsPort()});
      if (!tcp) co_return tcp.error();
      nc::ConnPtr raw = *tcp;
      auto stream = co_await NewClient(nullptr, raw, &*config);
      (void)raw->Close();
      if (stream) co_return Error::New("the site was taken for a JLS server");
      co_return stream.error();
    }());
    component::ca::ResetCertificate();
    ASSERT_TRUE(err);
    if (c.site_trusted) {
      EXPECT_EQ(err.text(), "tls: jls authentication failed");
    } else {
      EXPECT_NE(err.text(), "tls: jls authentication failed") << "the certificate was not checked";
    }

    // nginx writes the line once the request is done; give it a moment.
    std::string log;
    for (int i = 0; i < 40 && *c.request && log.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      log = dir.Read("visits.log");
    }
    if (!*c.request) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(dir.Read("visits.log"), "");
      continue;
    }
    const std::regex line(std::string(c.request) + R"(\|padding=(0+)\|)" + c.user_agent + "\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log, m, line)) << log;
    EXPECT_GE(m[1].length(), 30);
    EXPECT_LE(m[1].length(), 61);
  }
}

}  // namespace
}  // namespace tarsel::transport::jls
