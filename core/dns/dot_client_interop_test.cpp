// DNS over TLS against unbound's TLS port: certificate checks, the pool of idle connections,
// "disable-reuse", and a pool left stale by a server restart.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "common/net/conn/run_for_test.h"
#include "component/ca/cert_pool.h"
#include "component/dns/message/rdata.h"
#include "dns/dot_client.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/unbound_server.h"

namespace tarsel::dns {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
using Params = std::map<std::string, std::string>;

// The server certificate names only this, so a client that dials 127.0.0.1 must be told the
// name to verify.
constexpr char kServerName[] = "dot.nerovik.test";

bool WaitTcp(uint16_t port) {
  asio::io_context ioc;
  for (int i = 0; i < 100; ++i) {
    asio::ip::tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// ca.pem, and server.pem with server.key: a certificate for kServerName signed by that CA.
void MakeCertificates(const nt::TempDir& dir) {
  nt::Shell("cd " + dir.Path() +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1"
            " -subj /CN=nv-dot-ca -keyout ca.key -out ca.pem 2>/dev/null"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
            " -subj /CN=" +
            kServerName + " -keyout server.key -out server.csr 2>/dev/null" +
            " && printf 'subjectAltName=DNS:" + kServerName +
            "' > ext && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
            " -CAcreateserial -days 1 -extfile ext -out server.pem 2>/dev/null");
}

// Sockets to `port` in one TCP state, as `ss` lists them.
int SocketsTo(uint16_t port, const std::string& state) {
  std::string out =
      nt::Shell("ss -Htn state " + state + " '( dport = :" + std::to_string(port) + " )' | wc -l");
  return std::stoi(out);
}

class DoTInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new nt::TempDir("nv-dot");
    MakeCertificates(*dir_);
    tls_port_ = nt::FreePort();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (nt::FindProgram("unbound").empty()) GTEST_SKIP() << "unbound not installed";
    StartUnbound();
    ASSERT_FALSE(component::ca::AddCertificate(nt::Shell("cat " + dir_->File("ca.pem"))));
  }
  void TearDown() override { component::ca::ResetCertificate(); }

  void StartUnbound() {
    unbound_.reset();
    const std::string port = std::to_string(tls_port_);
    unbound_ = std::make_unique<nt::UnboundServer>(
        "  interface: 127.0.0.1@" + port + "\n  tls-port: " + port + "\n  tls-service-key: \"" +
        dir_->File("server.key") + "\"\n  tls-service-pem: \"" + dir_->File("server.pem") +
        "\"\n  incoming-num-tcp: 64\n"
        "  local-zone: \"dot.test.\" static\n"
        "  local-data: \"www.dot.test. 300 IN A 192.0.2.53\"\n");
    ASSERT_TRUE(unbound_->Ready());
    ASSERT_TRUE(WaitTcp(tls_port_));
  }

  std::shared_ptr<dnsOverTLS> Client(Params params) {
    return newDoTClient("127.0.0.1:" + std::to_string(tls_port_), nullptr, params, nullptr, "");
  }

  // `count` queries started together; each answer must be the zone's address with the
  // caller's id.
  void QueryTogether(const std::shared_ptr<dnsOverTLS>& c, int count) {
    auto failures = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < count; ++i) {
      asio::co_spawn(
          ioc_,
          [c, failures, i]() -> asio::awaitable<void> {
            const uint16_t id = static_cast<uint16_t>(0x4000 + i);
            auto answer = co_await c->ExchangeContext(
                Message::Query(id, "www.dot.test.", component::dns::message::type::kA));
            if (!answer) {
              failures->push_back(answer.error().text());
            } else if (answer->header.id != id || answer->answer.size() != 1 ||
                       std::get<component::dns::message::A>(answer->answer[0].data)
                               .addr.to_string() != "192.0.2.53") {
              failures->push_back(answer->String());
            }
          },
          asio::detached);
    }
    ioc_.restart();
    ioc_.run();
    EXPECT_TRUE(failures->empty()) << failures->front();
  }

  Result<Message> QueryOnce(const std::shared_ptr<dnsOverTLS>& c) {
    return common::net::conn::RunTask(ioc_, [&]() -> asio::awaitable<Result<Message>> {
      co_return co_await c->ExchangeContext(
          Message::Query(7, "www.dot.test.", component::dns::message::type::kA));
    }());
  }

  static inline nt::TempDir* dir_ = nullptr;
  static inline uint16_t tls_port_ = 0;
  std::unique_ptr<nt::UnboundServer> unbound_;
  // One for the whole test: idle connections belong to the executor they were made on.
  asio::io_context ioc_;
};

TEST_F(DoTInterop, CertificateChecks) {
  struct Case {
    Params params;
    bool answered;
  };
  const Case cases[] = {
      {{}, false},  // the certificate names dot.nerovik.test, not 127.0.0.1
      {{{"skip-cert-verify", "True"}}, false},
      {{{"skip-cert-verify", "1"}}, false},
      {{{"skip-cert-verify", "true"}}, true},
      {{{"name-cert-verify", kServerName}}, true},
      {{{"name-cert-verify", "other.nerovik.test"}}, false},
  };
  for (const auto& c : cases) {
    auto answer = QueryOnce(Client(c.params));
    std::string shown =
        c.params.empty() ? "none" : c.params.begin()->first + "=" + c.params.begin()->second;
    EXPECT_EQ(answer.ok(), c.answered)
        << shown << ": " << (answer ? answer->String() : answer.error().text());
  }
}

TEST_F(DoTInterop, AddressShowsSchemeHostAndPort) {
  EXPECT_EQ(Client({})->Address(), "tls://127.0.0.1:" + std::to_string(tls_port_));
  EXPECT_EQ(newDoTClient("[::1]:853", nullptr, {}, nullptr, "")->Address(), "tls://[::1]:853");
}

TEST_F(DoTInterop, PoolKeepsAtMostEightIdleConnections) {
  auto c = Client({{"name-cert-verify", kServerName}});
  // Started together, none finds an idle connection: nine are dialled, the ninth to come
  // back pushes out the oldest.
  QueryTogether(c, 9);
  EXPECT_EQ(c->IdleConnections(), 8);
  // Queries one after another reuse one connection.
  QueryTogether(c, 1);
  QueryTogether(c, 1);
  EXPECT_EQ(c->IdleConnections(), 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(SocketsTo(tls_port_, "established"), 8);

  c->ResetConnection();
  EXPECT_EQ(c->IdleConnections(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(SocketsTo(tls_port_, "established"), 0);
}

TEST_F(DoTInterop, DisableReuseHandshakesPerQuery) {
  struct Case {
    std::string disableReuse;
    int open;  // connections to the server left after each query
  };
  // Only the exact "true" switches reuse off.
  const Case cases[] = {{"true", 0}, {"True", 1}};
  for (const auto& k : cases) {
    auto c = Client({{"name-cert-verify", kServerName}, {"disable-reuse", k.disableReuse}});
    for (int i = 0; i < 3; ++i) {
      QueryTogether(c, 1);
      EXPECT_EQ(c->IdleConnections(), k.open) << k.disableReuse;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(SocketsTo(tls_port_, "established"), k.open) << k.disableReuse;
    }
    // Without reuse there is no pool to reset.
    c->ResetConnection();
  }
}

TEST_F(DoTInterop, StalePoolAfterServerRestartStillAnswers) {
  auto c = Client({{"name-cert-verify", kServerName}});
  QueryTogether(c, 3);
  ASSERT_EQ(c->IdleConnections(), 3);
  StartUnbound();  // same TLS port: every idle connection is now closed by the server
  auto answer = QueryOnce(c);
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->header.id, 7);
  EXPECT_EQ(c->IdleConnections(), 1);
}

// Knot Resolver's TLS listener, answering a name from its hints.
TEST(DoTKresdInterop, AnswersOverOneKeptConnection) {
  if (nt::FindProgram("kresd").empty()) GTEST_SKIP() << "knot-resolver not installed";
  nt::TempDir dir("nv-dot-kresd");
  MakeCertificates(dir);
  const uint16_t port = nt::FreePort();
  // kresd refuses the special-use .test names, so the hint lives under a made-up top level.
  const std::string conf = "net.listen('127.0.0.1', " + std::to_string(port) +
                           ", { kind = 'tls' })\n"
                           "net.tls('" +
                           dir.File("server.pem") + "', '" + dir.File("server.key") +
                           "')\n"
                           "trust_anchors.remove('.')\n"
                           "modules.load('hints > iterate')\n"
                           "hints['www.dot.nerovik'] = '192.0.2.54'\n"
                           "cache.open(10*MB, 'lmdb://" +
                           dir.File("cache") + "')\n";
  nt::PeerProcess kresd({"kresd", "-n", "-c", dir.Write("kresd.lua", conf), dir.Path()},
                        {.log_file = dir.File("kresd.out"), .env = {}});
  ASSERT_TRUE(kresd.WaitListening(port)) << nt::Shell("cat " + dir.File("kresd.out"));
  ASSERT_FALSE(component::ca::AddCertificate(nt::Shell("cat " + dir.File("ca.pem"))));

  asio::io_context ioc;
  auto c = newDoTClient("127.0.0.1:" + std::to_string(port), nullptr,
                        {{"name-cert-verify", kServerName}}, nullptr, "");
  for (uint16_t id : {11, 12}) {
    auto answer = common::net::conn::RunTask(ioc, [&]() -> asio::awaitable<Result<Message>> {
      co_return co_await c->ExchangeContext(
          Message::Query(id, "www.dot.nerovik.", component::dns::message::type::kA));
    }());
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    EXPECT_EQ(answer->header.id, id);
    ASSERT_EQ(answer->answer.size(), 1u) << answer->String();
    EXPECT_EQ(std::get<component::dns::message::A>(answer->answer[0].data).addr.to_string(),
              "192.0.2.54");
  }
  EXPECT_EQ(c->IdleConnections(), 1);
  c->ResetConnection();
  component::ca::ResetCertificate();
}

}  // namespace
}  // namespace tarsel::dns
