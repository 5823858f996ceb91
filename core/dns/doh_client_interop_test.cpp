// DNS over HTTPS. HTTP/1.1: a small Python server that hands "dns=" to unbound and notes what
// it received (no Debian DoH server speaks HTTP/1.1), and nginx for a wrong status. HTTP/2:
// unbound's own https-port and knot-resolver's doh2 listener. HTTP/3: ngtcp2's gtlsserver
// serving a packed answer as a file (no Debian DoH server speaks HTTP/3).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "common/net/conn/run_for_test.h"
#include "component/ca/cert_pool.h"
#include "component/ca/tls_config.h"
#include "component/dns/message/rdata.h"
#include "dns/doh_client.h"
#include "dns/doh_http3_client.h"
#include "dns/doh_http_client.h"
#include "dns/doh_peers_for_test.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/unbound_server.h"

namespace tarsel::dns {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
using doh_test::kDohServerName;
using doh_test::kForwarder;
using doh_test::MakeDohCertificates;

// Sockets to `port` in one TCP state, as `ss` lists them.
int DohSocketsTo(uint16_t port, const std::string& state) {
  std::string out =
      nt::Shell("ss -Htn state " + state + " '( dport = :" + std::to_string(port) + " )' | wc -l");
  return std::stoi(out);
}

bool UsesHTTP2(const std::shared_ptr<dnsOverHTTPS>& c) {
  auto http = std::dynamic_pointer_cast<dohHttpClient>(c->CurrentClient());
  return http && http->UsesHTTP2();
}

bool UsesHTTP3(const std::shared_ptr<dnsOverHTTPS>& c) {
  return std::dynamic_pointer_cast<dohHttp3Client>(c->CurrentClient()) != nullptr;
}

Result<Message> Query(const std::shared_ptr<dnsOverHTTPS>& c, uint16_t id,
                      const std::string& name = "www.doh.test.") {
  asio::io_context ioc;
  return common::net::conn::RunTask(ioc, [&]() -> asio::awaitable<Result<Message>> {
    co_return co_await c->ExchangeContext(
        Message::Query(id, name, component::dns::message::type::kA));
  }());
}

class DoHInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nt::FindProgram("unbound").empty() || nt::FindProgram("python3").empty())
      GTEST_SKIP() << "unbound or python3 not installed";
    unbound_ = std::make_unique<nt::UnboundServer>(
        "  local-zone: \"doh.test.\" static\n"
        "  local-data: \"www.doh.test. 300 IN A 192.0.2.80\"\n");
    ASSERT_TRUE(unbound_->Ready());
    port_ = nt::FreePort();
    forwarder_ = nt::PeerProcess({"python3", "-c", kForwarder, std::to_string(port_),
                                  std::to_string(unbound_->Port()), dir_.File("requests.log")},
                                 {.log_file = dir_.File("forwarder.out"), .env = {}});
    ASSERT_TRUE(forwarder_.WaitListening(port_)) << nt::Shell("cat " + dir_.File("forwarder.out"));
  }

  std::string Url(const std::string& credentials = "") const {
    return "http://" + credentials + "127.0.0.1:" + std::to_string(port_) + "/dns-query";
  }

  nt::TempDir dir_{"nv-doh"};
  std::unique_ptr<nt::UnboundServer> unbound_;
  uint16_t port_ = 0;
  nt::PeerProcess forwarder_;
};

TEST_F(DoHInterop, SendsIdZeroUnpaddedAndGivesTheCallerItsId) {
  auto c = newDoHClient(Url() + "?ignored=1", nullptr, false, {}, nullptr, "");
  // The two queries are 30 and 28 bytes long: the second would need padding.
  auto answer = Query(c, 0x1234);
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->header.id, 0x1234);
  ASSERT_EQ(answer->answer.size(), 1u) << answer->String();
  EXPECT_EQ(std::get<component::dns::message::A>(answer->answer[0].data).addr.to_string(),
            "192.0.2.80");
  auto missing = Query(c, 0xbeef, "x.doh.test.");
  ASSERT_TRUE(missing.ok()) << missing.error().text();
  EXPECT_EQ(missing->header.id, 0xbeef);
  EXPECT_EQ(missing->header.rcode, component::dns::message::rcode::kNameError);
  EXPECT_EQ(nt::Shell("cat " + dir_.File("requests.log")),
            "id=0 padded=False auth=\nid=0 padded=False auth=\n");
}

TEST_F(DoHInterop, CredentialsGoAsBasicAndAreMaskedInAddress) {
  auto c = newDoHClient(Url("user:secret@"), nullptr, false, {}, nullptr, "");
  EXPECT_EQ(c->Address(), Url("user:xxxxx@"));
  auto answer = Query(c, 9);
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  // base64("user:secret")
  EXPECT_EQ(nt::Shell("cat " + dir_.File("requests.log")),
            "id=0 padded=False auth=Basic dXNlcjpzZWNyZXQ=\n");
}

TEST_F(DoHInterop, HttpThreeOnlyWithoutAnAddressCannotMakeAClient) {
  // The host has no address, so no QUIC connection can be aimed at it.
  const std::string url = "https://no-such-host.invalid/dns-query";
  auto c = newDoHClient(url, nullptr, false, {{"h3", "true"}}, nullptr, "");
  auto answer = Query(c, 1);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(), "failed to init http client: [" + url +
                                       "] initializing http transport: HTTP1/1 and HTTP2 are "
                                       "not supported by this upstream");
  // Plain HTTP is HTTP/1.1 whatever the versions allowed, and preferring HTTP/3 still leaves
  // HTTP/1.1 to fall back to.
  auto plain = newDoHClient(Url(), nullptr, false, {{"h3", "true"}}, nullptr, "");
  EXPECT_TRUE(Query(plain, 2).ok());
  auto preferring = newDoHClient(Url(), nullptr, true, {}, nullptr, "");
  EXPECT_TRUE(Query(preferring, 3).ok());
}

TEST_F(DoHInterop, BodyPastTheLargestMessageFailsAndLeavesANewClient) {
  auto c = newDoHClient(Url(), nullptr, false, {}, nullptr, "");
  ASSERT_TRUE(Query(c, 1).ok());
  auto before = c->CurrentClient();
  nt::Shell("touch " + dir_.File("requests.log.big"));
  auto failed = Query(c, 2);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().text().find("65535"), std::string::npos) << failed.error().text();
  EXPECT_NE(c->CurrentClient(), before);
}

// A page that is no DNS message (a captive portal's, say) is named in the error quoted and cut
// short: the server can neither write lines of its own into the log nor flood it.
TEST_F(DoHInterop, BodyThatIsNoMessageIsShownQuotedAndShort) {
  auto c = newDoHClient(Url(), nullptr, false, {}, nullptr, "");
  nt::Shell("touch " + dir_.File("requests.log.html"));
  auto failed = Query(c, 1);
  ASSERT_FALSE(failed.ok());
  const std::string error = failed.error().text();
  EXPECT_TRUE(error.starts_with("unpacking response from " + Url() + "?dns=")) << error;
  EXPECT_NE(error.find(R"(: body is "<html>\n[DNS] a line the server wrote\nxxx)"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_LT(error.size(), 400u) << error;
}

TEST_F(DoHInterop, CancelledQueryKeepsTheClient) {
  auto c = newDoHClient(Url(), nullptr, false, {}, nullptr, "");
  ASSERT_TRUE(Query(c, 1).ok());
  auto before = c->CurrentClient();
  nt::Shell("touch " + dir_.File("requests.log.stall"));
  asio::io_context ioc;
  auto answer = common::net::conn::RunTask(ioc, [&]() -> asio::awaitable<Result<Message>> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer give_up(ioc, std::chrono::milliseconds(300));
    auto raced = co_await (
        c->ExchangeContext(Message::Query(2, "www.doh.test.", component::dns::message::type::kA)) ||
        give_up.async_wait(asio::use_awaitable));
    if (raced.index() == 0) co_return std::get<0>(std::move(raced));
    co_return Error::New("gave up");
  }());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(), "gave up");
  EXPECT_EQ(c->CurrentClient(), before);
}

// Slow (three request time-outs); run by the "slow" label.
TEST_F(DoHInterop, DISABLED_TimeOutOnAKeptClientIsRetriedTwiceOnNewClients) {
  auto kept = newDoHClient(Url(), nullptr, false, {}, nullptr, "");
  ASSERT_TRUE(Query(kept, 1).ok());
  nt::Shell("touch " + dir_.File("requests.log.stall"));
  auto failed = Query(kept, 2);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().text().starts_with("requesting " + Url() + "?dns="))
      << failed.error().text();
  EXPECT_TRUE(failed.error().text().ends_with(" (resErr:<nil>)")) << failed.error().text();
  // The first request, then the stalled one and its two retries.
  EXPECT_EQ(std::stoi(nt::Shell("wc -l < " + dir_.File("requests.log"))), 4);

  // A client made for the query is not retried.
  auto fresh = newDoHClient(Url(), nullptr, false, {}, nullptr, "");
  EXPECT_FALSE(Query(fresh, 3).ok());
  EXPECT_EQ(std::stoi(nt::Shell("wc -l < " + dir_.File("requests.log"))), 5);
}

TEST(DoHNginxInterop, WrongStatusNamesTheMaskedUrl) {
  if (nt::FindProgram("nginx").empty()) GTEST_SKIP() << "nginx not installed";
  nt::NginxServer nginx;
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  const std::string url = "http://u:pw@127.0.0.1:" + std::to_string(nginx.Port()) + "/dns-query";
  auto c = newDoHClient(url, nullptr, false, {}, nullptr, "");
  auto answer = Query(c, 3);
  ASSERT_FALSE(answer.ok());
  const std::string error = answer.error().text();
  EXPECT_TRUE(error.starts_with("expected status 200, got 404 from http://u:xxxxx@127.0.0.1:"))
      << error;
  EXPECT_EQ(error.find("pw"), std::string::npos) << error;
  // The failure left a new client, and the next failure another.
  auto after_first = c->CurrentClient();
  ASSERT_TRUE(after_first);
  EXPECT_FALSE(Query(c, 4).ok());
  EXPECT_NE(c->CurrentClient(), after_first);
}

// Runs one query on `ioc` until it is answered: kept HTTP/2 connections go on reading, so the
// context never runs out of work by itself.
Result<Message> QueryOn(asio::io_context& ioc, const std::shared_ptr<dnsOverHTTPS>& c, uint16_t id,
                        const std::string& name) {
  std::optional<Result<Message>> out;
  asio::co_spawn(
      ioc,
      [c, id, name, &out, &ioc]() -> asio::awaitable<void> {
        out.emplace(co_await c->ExchangeContext(
            Message::Query(id, name, component::dns::message::type::kA)));
        ioc.stop();
      },
      asio::detached);
  ioc.restart();
  ioc.run();
  return std::move(*out);
}

// `count` queries started together on `ioc`; every answer must be www.doh.test.'s address
// with the caller's id. Gives the failures.
std::vector<std::string> QueryTogetherOn(asio::io_context& ioc,
                                         const std::shared_ptr<dnsOverHTTPS>& c, int count) {
  auto failures = std::make_shared<std::vector<std::string>>();
  auto left = std::make_shared<int>(count);
  for (int i = 0; i < count; ++i) {
    asio::co_spawn(
        ioc,
        [&ioc, c, failures, left, i]() -> asio::awaitable<void> {
          const uint16_t id = static_cast<uint16_t>(0x5000 + i);
          auto answer = co_await c->ExchangeContext(
              Message::Query(id, "www.doh.test.", component::dns::message::type::kA));
          if (!answer) {
            failures->push_back(answer.error().text());
          } else if (answer->header.id != id || answer->answer.size() != 1 ||
                     std::get<component::dns::message::A>(answer->answer[0].data)
                             .addr.to_string() != "192.0.2.80") {
            failures->push_back(answer->String());
          }
          if (--*left == 0) ioc.stop();
        },
        asio::detached);
  }
  ioc.restart();
  ioc.run();
  return *failures;
}

// unbound answering DNS over HTTPS on its https-port (HTTP/2 only), with a certificate of a CA
// the engine trusts for the test.
class DoHHttp2Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nt::FindProgram("unbound").empty()) GTEST_SKIP() << "unbound not installed";
    MakeDohCertificates(dir_);
    https_port_ = nt::FreePort();
    const std::string port = std::to_string(https_port_);
    unbound_ = std::make_unique<nt::UnboundServer>(
        "  interface: 127.0.0.1@" + port + "\n  https-port: " + port + "\n  tls-service-key: \"" +
        dir_.File("server.key") + "\"\n  tls-service-pem: \"" + dir_.File("server.pem") +
        "\"\n  local-zone: \"doh.test.\" static\n"
        "  local-data: \"www.doh.test. 300 IN A 192.0.2.80\"\n");
    ASSERT_TRUE(unbound_->Ready());
    ASSERT_TRUE(nt::WaitTcpListening(https_port_));
    ASSERT_FALSE(component::ca::AddCertificate(nt::Shell("cat " + dir_.File("ca.pem"))));
  }
  void TearDown() override { component::ca::ResetCertificate(); }

  std::string Url(const std::string& path = "/dns-query") const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + path;
  }
  std::shared_ptr<dnsOverHTTPS> Client(const std::string& url, bool preferH3 = false) {
    return newDoHClient(url, nullptr, preferH3, {{"name-cert-verify", kDohServerName}}, nullptr,
                        "");
  }

  std::vector<std::string> QueryTogether(const std::shared_ptr<dnsOverHTTPS>& c, int count) {
    return QueryTogetherOn(ioc_, c, count);
  }

  nt::TempDir dir_{"nv-doh-h2"};
  uint16_t https_port_ = 0;
  std::unique_ptr<nt::UnboundServer> unbound_;
  // One for the whole test: the kept connections run on it.
  asio::io_context ioc_;
};

TEST_F(DoHHttp2Interop, QueriesShareOneHttp2Connection) {
  // Preferring HTTP/3 ends on HTTP/2 too: the TLS handshake is done before QUIC gives up.
  for (bool preferH3 : {false, true}) {
    SCOPED_TRACE(preferH3);
    auto c = Client(Url(), preferH3);
    auto first = QueryTogether(c, 1);
    ASSERT_TRUE(first.empty()) << first.front();
    ASSERT_TRUE(c->CurrentClient());
    EXPECT_TRUE(UsesHTTP2(c));
    // Once a connection is up, concurrent queries are streams of it.
    auto together = QueryTogether(c, 6);
    EXPECT_TRUE(together.empty()) << together.front();
    EXPECT_EQ(DohSocketsTo(https_port_, "established"), 1);
    c->ResetConnection();
  }
}

TEST_F(DoHHttp2Interop, FailuresNameTheUrlAndLeaveANewClient) {
  struct Case {
    std::string name;
    std::string url;
    std::map<std::string, std::string> params;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"unknown path",
       Url("/elsewhere"),
       {{"name-cert-verify", kDohServerName}},
       "expected status 200, got 404 from " + Url("/elsewhere") + "?dns="},
      // The certificate names kDohServerName, not the address dialled.
      {"name not in certificate", Url(), {}, "requesting " + Url() + "?dns="},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto c = newDoHClient(test.url, nullptr, false, test.params, nullptr, "");
    auto failed = QueryOn(ioc_, c, 5, "www.doh.test.");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().text().starts_with(test.error_start)) << failed.error().text();
    EXPECT_TRUE(failed.error().text().ends_with(" (resErr:<nil>)")) << failed.error().text();
    auto before = c->CurrentClient();
    ASSERT_TRUE(before);
    auto again = QueryOn(ioc_, c, 6, "www.doh.test.");
    EXPECT_FALSE(again.ok());
    EXPECT_NE(c->CurrentClient(), before);
  }
}

// A TLS server that does not offer HTTP/2 is asked over HTTP/1.1 on the same URL.
TEST_F(DoHInterop, TlsServerWithoutHttp2GetsHttp1) {
  MakeDohCertificates(dir_);
  const uint16_t port = nt::FreePort();
  nt::PeerProcess tls_forwarder(
      {"python3", "-c", kForwarder, std::to_string(port), std::to_string(unbound_->Port()),
       dir_.File("tls-requests.log"), dir_.File("server.pem"), dir_.File("server.key")},
      {.log_file = dir_.File("tls-forwarder.out"), .env = {}});
  ASSERT_TRUE(tls_forwarder.WaitListening(port))
      << nt::Shell("cat " + dir_.File("tls-forwarder.out"));
  ASSERT_FALSE(component::ca::AddCertificate(nt::Shell("cat " + dir_.File("ca.pem"))));
  auto c = newDoHClient("https://127.0.0.1:" + std::to_string(port) + "/dns-query", nullptr, false,
                        {{"name-cert-verify", kDohServerName}}, nullptr, "");
  for (uint16_t id : {21, 22}) {
    auto answer = Query(c, id);
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    EXPECT_EQ(answer->header.id, id);
  }
  EXPECT_FALSE(UsesHTTP2(c));
  EXPECT_EQ(nt::Shell("cat " + dir_.File("tls-requests.log")),
            "id=0 padded=False auth=\nid=0 padded=False auth=\n");
  component::ca::ResetCertificate();
}

TEST(DoHKresdInterop, AnswersOverHttp2) {
  if (nt::FindProgram("kresd").empty()) GTEST_SKIP() << "knot-resolver not installed";
  nt::TempDir dir("nv-doh-kresd");
  MakeDohCertificates(dir);
  const uint16_t port = nt::FreePort();
  // kresd refuses the special-use .test names, so the hint lives under a made-up top level.
  const std::string conf = "net.listen('127.0.0.1', " + std::to_string(port) +
                           ", { kind = 'doh2' })\n"
                           "net.tls('" +
                           dir.File("server.pem") + "', '" + dir.File("server.key") +
                           "')\n"
                           "trust_anchors.remove('.')\n"
                           "modules.load('hints > iterate')\n"
                           "hints['www.doh.nerovik'] = '192.0.2.55'\n"
                           "cache.open(10*MB, 'lmdb://" +
                           dir.File("cache") + "')\n";
  nt::PeerProcess kresd({"kresd", "-n", "-c", dir.Write("kresd.lua", conf), dir.Path()},
                        {.log_file = dir.File("kresd.out"), .env = {}});
  ASSERT_TRUE(kresd.WaitListening(port)) << nt::Shell("cat " + dir.File("kresd.out"));
  ASSERT_FALSE(component::ca::AddCertificate(nt::Shell("cat " + dir.File("ca.pem"))));

  asio::io_context ioc;
  auto c = newDoHClient("https://127.0.0.1:" + std::to_string(port) + "/dns-query", nullptr, false,
                        {{"name-cert-verify", kDohServerName}}, nullptr, "");
  for (uint16_t id : {31, 32}) {
    auto answer = QueryOn(ioc, c, id, "www.doh.nerovik.");
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    EXPECT_EQ(answer->header.id, id);
    ASSERT_EQ(answer->answer.size(), 1u) << answer->String();
    EXPECT_EQ(std::get<component::dns::message::A>(answer->answer[0].data).addr.to_string(),
              "192.0.2.55");
  }
  EXPECT_TRUE(UsesHTTP2(c));
  EXPECT_EQ(DohSocketsTo(port, "established"), 1);
  c->ResetConnection();
  component::ca::ResetCertificate();
}

// ngtcp2's HTTP/3 server handing out a packed answer for www.doh.test. to every request, with
// a certificate for kDohServerName of a CA the engine trusts for the test.
class DoHHttp3Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nt::FindProgram("gtlsserver").empty()) GTEST_SKIP() << "gtlsserver not installed";
    MakeDohCertificates(dir_);
    server_.emplace(dir_, "www.doh.test.", "192.0.2.80");
    ASSERT_FALSE(component::ca::AddCertificate(nt::Shell("cat " + dir_.File("ca.pem"))));
  }
  void TearDown() override { component::ca::ResetCertificate(); }

  std::string Url() const { return server_->Url(); }

  nt::TempDir dir_{"nv-doh-h3"};
  std::optional<doh_test::StaticHttp3Answer> server_;
  // One for the whole test: the kept QUIC connection runs on it.
  asio::io_context ioc_;
};

TEST_F(DoHHttp3Interop, AnswersOverOneKeptQuicConnection) {
  struct Case {
    const char* name;
    bool preferH3;
    std::map<std::string, std::string> params;
  };
  // Preferring HTTP/3 races QUIC against TLS; the TLS handshake fails at once here (nothing
  // listens on TCP), so QUIC wins.
  const Case cases[] = {
      {"h3 alone", false, {{"h3", "true"}, {"name-cert-verify", kDohServerName}}},
      {"preferred", true, {{"name-cert-verify", kDohServerName}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = newDoHClient(Url(), nullptr, tc.preferH3, tc.params, nullptr, "");
    auto first = QueryTogetherOn(ioc_, c, 1);
    ASSERT_TRUE(first.empty()) << first.front();
    ASSERT_TRUE(UsesHTTP3(c));
    auto kept = c->CurrentClient();
    auto together = QueryTogetherOn(ioc_, c, 6);
    EXPECT_TRUE(together.empty()) << together.front();
    EXPECT_EQ(c->CurrentClient(), kept);
    c->ResetConnection();
  }
}

TEST_F(DoHHttp3Interop, CertificateIsVerifiedOverQuic) {
  // The certificate names kDohServerName, not the address dialled.
  auto c = newDoHClient(Url(), nullptr, false, {{"h3", "true"}}, nullptr, "");
  auto answer = QueryOn(ioc_, c, 7, "www.doh.test.");
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().text().starts_with("requesting " + Url() + "?dns="))
      << answer.error().text();
  EXPECT_NE(answer.error().text().find("certificate"), std::string::npos) << answer.error().text();
}

TEST_F(DoHHttp3Interop, ConnectionClosedWhileIdleCostsTheQueryNothing) {
  // The server ends connections idle for a second.
  server_->Start({"--timeout=1s"});
  auto c = newDoHClient(Url(), nullptr, false,
                        {{"h3", "true"}, {"name-cert-verify", kDohServerName}}, nullptr, "");
  ASSERT_TRUE(QueryOn(ioc_, c, 1, "www.doh.test.").ok());
  // Let the kept connection's idle timer run out.
  ioc_.restart();
  ioc_.run_for(std::chrono::milliseconds(1500));
  const auto start = std::chrono::steady_clock::now();
  auto answer = QueryOn(ioc_, c, 2, "www.doh.test.");
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->header.id, 2);
  // Answered on a new connection at once, not after a request time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// Slow (a request time-out and two handshake time-outs); run by the "slow" label.
TEST_F(DoHHttp3Interop, DISABLED_ServerGoneIsRetriedTwiceAndLeavesANewClient) {
  auto c = newDoHClient(Url(), nullptr, false,
                        {{"h3", "true"}, {"name-cert-verify", kDohServerName}}, nullptr, "");
  ASSERT_TRUE(QueryOn(ioc_, c, 1, "www.doh.test.").ok());
  auto before = c->CurrentClient();
  server_->Stop();
  const auto start = std::chrono::steady_clock::now();
  auto answer = QueryOn(ioc_, c, 2, "www.doh.test.");
  // The time-out on the kept connection and both retries each wait out 5 seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(14));
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().text().starts_with("requesting " + Url() + "?dns="))
      << answer.error().text();
  EXPECT_NE(c->CurrentClient(), before);
}

// Slow (the QUIC probe's 10-second time-out); run by the "slow" label. The race is decided at
// once (nothing listens on TCP), but the QUIC probe to a server that never answers must still
// end at its own time-out: it was left without one when the caller set no deadline, and kept
// sending Initial packets for a minute after every probe.
TEST(DoHProbeInterop, DISABLED_QuicProbeToASilentServerEndsAtItsTimeOut) {
  asio::io_context ioc;
  asio::ip::udp::socket silent(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string url =
      "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/dns-query";
  auto parsed = component::http::ParseUrl(url);
  ASSERT_TRUE(parsed.ok());
  auto settings = std::make_shared<component::ca::TLSConfig>();
  settings->ServerName = parsed->host;
  settings->NextProtos = {"http/1.1", "h2", "h3"};
  component::ca::Option option;
  option.TLSConfig = settings;
  auto tls = component::ca::GetTLSConfig(std::move(option));
  ASSERT_TRUE(tls.ok());
  auto dialer = tunnel::NewDNSDialer(nullptr, nullptr, "");
  // A caller's context without a deadline, as the DoH client hands to its probes.
  auto [caller, give_up] =
      context::cancel::Context::WithCancel(context::cancel::Context::Background());
  std::optional<Error> decided;
  asio::co_spawn(
      ioc,
      [&, caller = caller]() -> asio::awaitable<void> {
        auto server = co_await resolveH3Server(dialer, *parsed, caller);
        if (!server) {
          decided = server.error();
          co_return;
        }
        decided = co_await probeH3(dialer, *parsed, url, *server, *tls, caller);
      },
      asio::detached);
  const auto start = std::chrono::steady_clock::now();
  // Runs until no work is left: the silent socket itself waits for nothing.
  while (!ioc.stopped() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    ioc.run_for(std::chrono::milliseconds(200));
  give_up();
  ASSERT_TRUE(decided.has_value());
  // TLS failed first (connection refused): HTTP/3 is to be used.
  EXPECT_FALSE(*decided) << decided->text();
  EXPECT_TRUE(ioc.stopped()) << "the QUIC probe was still running after 30 s";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

}  // namespace
}  // namespace tarsel::dns
