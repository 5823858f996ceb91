// DNS over QUIC against the test server of tests/support (on the own QUIC server: Debian has no
// DoQ server), which answers from dnsmasq started by each test, or answers with a length of
// zero, or not at all; and against a small server on Debian's quic-go, so that the client also
// meets a QUIC and TLS stack other than the engine's own.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "component/ca/cert_pool.h"
#include "component/dns/message/rdata.h"
#include "dns/doh_peers_for_test.h"
#include "dns/doq_client.h"
#include "support/dnsmasq_server.h"
#include "support/doq/doq_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::dns {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
using namespace std::chrono_literals;

class DoQInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nt::FindProgram("dnsmasq").empty()) GTEST_SKIP() << "dnsmasq not installed";
    dnsmasq_ = std::make_unique<nt::DnsmasqServer>("www.doq.test", "192.0.2.53");
    ASSERT_TRUE(dnsmasq_->Ready());
    dns_port_ = dnsmasq_->Port();
    runner_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    work_.reset();
    // Lets the closes that discarded clients posted go out.
    std::this_thread::sleep_for(50ms);
    ioc_.stop();
    if (runner_.joinable()) runner_.join();
  }

  std::shared_ptr<dnsOverQUIC> Client(const nt::DoQServer& server,
                                      std::map<std::string, std::string> params = {
                                          {"skip-cert-verify", "true"}}) {
    return newDoQ("127.0.0.1:" + std::to_string(server.Port()), nullptr, params, nullptr, "");
  }

  // The exchange, given up by its caller after `give_up` when set.
  Result<Message> Query(const std::shared_ptr<dnsOverQUIC>& c, Message query,
                        std::optional<std::chrono::milliseconds> give_up = std::nullopt) {
    auto run = [](std::shared_ptr<dnsOverQUIC> c, Message query,
                  std::optional<std::chrono::milliseconds> give_up)
        -> asio::awaitable<std::optional<Result<Message>>> {
      using namespace asio::experimental::awaitable_operators;
      if (!give_up) co_return co_await c->ExchangeContext(query);
      asio::steady_timer timer(co_await asio::this_coro::executor, *give_up);
      auto first = co_await (c->ExchangeContext(query) || timer.async_wait(asio::use_awaitable));
      if (first.index() == 0) co_return std::get<0>(std::move(first));
      co_return Error::New("the caller's wait ended first");
    };
    return *asio::co_spawn(ioc_, run(c, std::move(query), give_up), asio::use_future).get();
  }
  Result<Message> Query(const std::shared_ptr<dnsOverQUIC>& c, uint16_t id,
                        const std::string& name = "www.doq.test.") {
    return Query(c, Message::Query(id, name, component::dns::message::type::kA));
  }

  static void ExpectAddress(const Result<Message>& answer, uint16_t id) {
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    EXPECT_EQ(answer->header.id, id);
    ASSERT_EQ(answer->answer.size(), 1u) << answer->String();
    EXPECT_EQ(std::get<component::dns::message::A>(answer->answer[0].data).addr.to_string(),
              "192.0.2.53");
  }

  nt::TempDir dir_{"nv-doq"};
  uint16_t dns_port_ = 0;
  std::unique_ptr<nt::DnsmasqServer> dnsmasq_;
  asio::io_context ioc_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(ioc_)};
  std::thread runner_;
};

TEST_F(DoQInterop, QueriesShareOneConnectionWithIdZeroUntilReset) {
  nt::DoQServer server({.upstream_port = dns_port_});
  auto c = Client(server);
  EXPECT_EQ(c->Address(), "127.0.0.1:" + std::to_string(server.Port()));
  ExpectAddress(Query(c, 0x1234), 0x1234);
  auto missing = Query(c, 0xbeef, "missing.doq.test.");
  ASSERT_TRUE(missing.ok()) << missing.error().text();
  EXPECT_EQ(missing->header.id, 0xbeef);
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_EQ(server.QueryIds(), (std::vector<uint16_t>{0, 0}));

  // Queries at the same time: each on a stream of its own, still one connection.
  std::vector<std::future<std::optional<Result<Message>>>> together;
  for (uint16_t id = 1; id <= 6; ++id) {
    auto one = [](std::shared_ptr<dnsOverQUIC> c,
                  uint16_t id) -> asio::awaitable<std::optional<Result<Message>>> {
      co_return co_await c->ExchangeContext(
          Message::Query(id, "www.doq.test.", component::dns::message::type::kA));
    };
    together.push_back(asio::co_spawn(ioc_, one(c, id), asio::use_future));
  }
  for (uint16_t id = 1; id <= 6; ++id)
    ExpectAddress(*together[id - 1].get(), id);
  EXPECT_EQ(server.Connections(), 1u);

  c->ResetConnection();
  ASSERT_TRUE(server.WaitEnded(1, 2s));
  EXPECT_EQ(server.ClientCloseCodes().front(), std::optional<uint64_t>(kDoQNoError));
  ExpectAddress(Query(c, 7), 7);
  EXPECT_EQ(server.Connections(), 2u);
}

TEST_F(DoQInterop, QueryAfterTheServerDroppedTheIdleConnectionIsAnswered) {
  nt::DoQServer server({.upstream_port = dns_port_, .idle_timeout = 500ms});
  auto c = Client(server);
  ExpectAddress(Query(c, 1), 1);
  ASSERT_TRUE(server.WaitEnded(1, 3s));
  ExpectAddress(Query(c, 2), 2);
  EXPECT_EQ(server.Connections(), 2u);
}

TEST_F(DoQInterop, EmptyAnswerFailsAndClosesTheConnectionWithCodeOne) {
  nt::DoQServer server({.answer = nt::DoQAnswer::kEmpty});
  auto c = Client(server);
  auto answer = Query(c, 1);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(),
            "received empty response from 127.0.0.1:" + std::to_string(server.Port()));
  ASSERT_TRUE(server.WaitEnded(1, 2s));
  EXPECT_EQ(server.ClientCloseCodes(), (std::vector<std::optional<uint64_t>>{kDoQInternalError}));
  EXPECT_EQ(server.Connections(), 1u);  // not a kind a new connection cures
}

TEST_F(DoQInterop, IdleTimeOutIsRetriedTwiceOnlyOnAConnectionKeptFromBefore) {
  // The server drops connections quiet for half a second; the client then times out too.
  nt::DoQServer silent({.answer = nt::DoQAnswer::kSilent, .idle_timeout = 500ms});
  auto fresh = Client(silent);
  auto first = Query(fresh, 1);
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().text().find("QUIC idle timeout"), std::string::npos)
      << first.error().text();
  EXPECT_EQ(silent.Connections(), 1u);

  nt::DoQServer answering({.upstream_port = dns_port_, .idle_timeout = 500ms});
  auto kept = Client(answering);
  ExpectAddress(Query(kept, 1), 1);
  answering.SetAnswer(nt::DoQAnswer::kSilent);
  auto later = Query(kept, 2);
  ASSERT_FALSE(later.ok());
  EXPECT_NE(later.error().text().find("QUIC idle timeout"), std::string::npos)
      << later.error().text();
  EXPECT_EQ(answering.Connections(), 3u);  // the kept one and two retries
}

TEST_F(DoQInterop, QueryOfMoreThan65535BytesFailsUnsent) {
  nt::DoQServer server({.upstream_port = dns_port_});
  auto c = Client(server);
  // A query that packs to `size` bytes.
  auto sized = [](size_t size) {
    Message q = Message::Query(1, "big.doq.test.", component::dns::message::type::kA);
    q.extra.push_back({".", 65280, component::dns::message::rrclass::kINET, 0,
                       component::dns::message::RawRdata{}});
    auto packed = component::dns::message::Pack(q);
    std::get<component::dns::message::RawRdata>(q.extra[0].data).data.resize(size - packed->size());
    return q;
  };
  auto too_large = Query(c, sized(65536));
  ASSERT_FALSE(too_large.ok());
  EXPECT_NE(too_large.error().text().find("65535"), std::string::npos) << too_large.error().text();
  EXPECT_EQ(server.Connections(), 0u);
  // One byte less goes out (the server cannot pass it on in one UDP datagram, so it resets
  // the stream).
  EXPECT_FALSE(Query(c, sized(65535)).ok());
  EXPECT_EQ(server.QueryIds(), (std::vector<uint16_t>{0}));
}

TEST_F(DoQInterop, CallerGivingUpEndsTheReadAndClosesWithCodeOne) {
  nt::DoQServer server({.answer = nt::DoQAnswer::kSilent});
  auto c = Client(server);
  const auto start = std::chrono::steady_clock::now();
  auto answer =
      Query(c, Message::Query(1, "www.doq.test.", component::dns::message::type::kA), 300ms);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(), "the caller's wait ended first");
  // Well before any time-out of the connection (30 s).
  ASSERT_TRUE(server.WaitEnded(1, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(server.ClientCloseCodes(), (std::vector<std::optional<uint64_t>>{kDoQInternalError}));
}

TEST_F(DoQInterop, CallerGivingUpEndsTheWaitForStreamCredit) {
  // The first query holds the only stream the server allows; the second waits for credit.
  nt::DoQServer server({.answer = nt::DoQAnswer::kSilent, .max_streams = 1});
  auto c = Client(server);
  auto holding = asio::co_spawn(
      ioc_,
      [](std::shared_ptr<dnsOverQUIC> c) -> asio::awaitable<std::optional<Result<Message>>> {
        co_return co_await c->ExchangeContext(
            Message::Query(1, "a.doq.test.", component::dns::message::type::kA));
      }(c),
      asio::use_future);
  for (int i = 0; i < 100 && server.QueryIds().empty(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.QueryIds().size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  auto waiting =
      Query(c, Message::Query(2, "b.doq.test.", component::dns::message::type::kA), 200ms);
  EXPECT_FALSE(waiting.ok());
  // The waiting query gave the connection up (code 0, a new one could not be opened for a
  // caller who had gone): the first query ends with it.
  ASSERT_TRUE(server.WaitEnded(1, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(holding.get()->ok());
  EXPECT_EQ(server.QueryIds().size(), 1u);
}

TEST_F(DoQInterop, ServerCertificateIsCheckedUnlessSkipped) {
  nt::DoQServer server({.upstream_port = dns_port_});
  // The server's certificate is self-signed.
  auto checking = Client(server, {});
  auto answer = Query(checking, 1);
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().text().find("opening quic connection to 127.0.0.1:"), std::string::npos)
      << answer.error().text();
  EXPECT_EQ(server.Connections(), 0u);
}

// The quic-go server built into `dir`; empty when Go or Debian's quic-go is not installed.
std::string BuildQuicGoServer(const nt::TempDir& dir) {
  if (nt::FindProgram("go").empty() ||
      nt::Shell("test -d /usr/share/gocode/src/github.com/lucas-clemente/quic-go && echo y") !=
          "y\n")
    return "";
  const char* cache = std::getenv("GOCACHE");
  const std::string binary = dir.File("doq_server");
  nt::Shell("cd " + dir.Path() + " && GOPATH=/usr/share/gocode GO111MODULE=off GOFLAGS= GOCACHE=" +
            (cache ? std::string(cache) : "/tmp/nv-go-build-cache") + " go build -o " + binary +
            " " + DOQ_QUIC_GO_SERVER + " > go-build.out 2>&1");
  return nt::Shell("test -x " + binary + " && echo y") == "y\n" ? binary : "";
}

TEST_F(DoQInterop, QuicGoServerAnswersOverOneConnectionAndSeesTheCloseCodes) {
  const std::string binary = BuildQuicGoServer(dir_);
  if (binary.empty())
    GTEST_SKIP() << "golang-go or golang-github-lucas-clemente-quic-go-dev missing";
  doh_test::MakeDohCertificates(dir_);
  const uint16_t port = nt::FreePort();
  const std::string log = dir_.File("quic-go.log");
  nt::PeerProcess server({binary, "127.0.0.1:" + std::to_string(port), dir_.File("server.pem"),
                          dir_.File("server.key"), "127.0.0.1:" + std::to_string(dns_port_), log},
                         {.log_file = dir_.File("quic-go.out"), .env = {}});
  for (int i = 0; i < 100 && nt::Shell("cat " + dir_.File("quic-go.out")) != "listening\n"; ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(nt::Shell("cat " + dir_.File("quic-go.out")), "listening\n");
  ASSERT_FALSE(component::ca::AddCertificate(nt::Shell("cat " + dir_.File("ca.pem"))));
  const std::string addr = "127.0.0.1:" + std::to_string(port);

  // The certificate names doh.nerovik.test, not the address dialled.
  auto unverified = newDoQ(addr, nullptr, {{"skip-cert-verify", "True"}}, nullptr, "");
  EXPECT_FALSE(Query(unverified, 1).ok());

  auto c = newDoQ(addr, nullptr, {{"name-cert-verify", doh_test::kDohServerName}}, nullptr, "");
  ExpectAddress(Query(c, 0x1234), 0x1234);
  std::vector<std::future<std::optional<Result<Message>>>> together;
  for (uint16_t id = 1; id <= 4; ++id) {
    auto one = [](std::shared_ptr<dnsOverQUIC> c,
                  uint16_t id) -> asio::awaitable<std::optional<Result<Message>>> {
      co_return co_await c->ExchangeContext(
          Message::Query(id, "www.doq.test.", component::dns::message::type::kA));
    };
    together.push_back(asio::co_spawn(ioc_, one(c, id), asio::use_future));
  }
  for (uint16_t id = 1; id <= 4; ++id)
    ExpectAddress(*together[id - 1].get(), id);
  auto wait_for_log = [&log](const std::string& expected) {
    for (int i = 0; i < 40 && nt::Shell("cat " + log) != expected; ++i)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(nt::Shell("cat " + log), expected);
  };

  // A stream the server resets fails its query at once, not at the caller's time-out, and
  // the connection goes with DOQ_INTERNAL_ERROR; the next query opens a new one.
  const auto start = std::chrono::steady_clock::now();
  auto reset = Query(c, 5, "x.reset.doq.test.");
  ASSERT_FALSE(reset.ok());
  EXPECT_TRUE(reset.error().text().starts_with("reading response length from " + addr + ": "))
      << reset.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  std::string expected = "conn\n";
  for (int i = 0; i < 6; ++i)
    expected += "query id=0\n";
  wait_for_log(expected += "closed code=1\n");
  ExpectAddress(Query(c, 6), 6);
  c->ResetConnection();
  wait_for_log(expected += "conn\nquery id=0\nclosed code=0\n");
  component::ca::ResetCertificate();
}

}  // namespace
}  // namespace tarsel::dns
