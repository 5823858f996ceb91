// The MASQUE outbound: the checks of its entry in their order, and against the CONNECT-IP test
// server over both forms: the stack's packets arrive with one hop less and a valid checksum,
// concurrent first dials share one bring-up, a server that drops the tunnel is met by a new
// bring-up at the next dial, a server with another key is refused, and Close ends dials.
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/masque.h"
#include "common/convert/base64.h"
#include "log/log.h"
#include "support/connect_ip/connect_ip_server.h"
#include "support/echo_server.h"
#include "transport/masque/client_tls.h"
#include "transport/masque/ip_packet.h"

namespace tarsel::adapter::outbound {
namespace {

namespace nt = nerovik::testing;
namespace cv = common::convert;

std::string MasqueTestBase64(const unsigned char* der, int n) {
  return cv::EncodeBase64(cv::kStdEncoding,
                          std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(n)));
}

// A fresh P-256 key as the entry writes it: SEC 1 DER of the private key, PKIX DER of the
// public one, both base64.
struct MasqueTestKey {
  std::string private_b64;
  std::string public_b64;
  static MasqueTestKey Make(const char* type = "P-256") {
    EVP_PKEY* key = std::string(type) == "RSA" ? EVP_RSA_gen(2048) : EVP_EC_gen(type);
    MasqueTestKey k;
    unsigned char* der = nullptr;
    int n = i2d_PrivateKey(key, &der);
    k.private_b64 = MasqueTestBase64(der, n);
    OPENSSL_free(der);
    der = nullptr;
    n = i2d_PUBKEY(key, &der);
    k.public_b64 = MasqueTestBase64(der, n);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return k;
  }
};

MasqueOption MasqueTestOption(const std::string& server_key, const std::string& network,
                              uint16_t port) {
  static const MasqueTestKey client = MasqueTestKey::Make();
  MasqueOption o;
  o.Name = "masque-test";
  o.Server = "127.0.0.1";
  o.Port = port;
  o.PrivateKey = client.private_b64;
  o.PublicKey = server_key;
  o.Ip = "10.0.0.2";
  o.SNI = "masque.test";
  o.Network = network;
  o.UDP = true;
  return o;
}

TEST(MasqueConstruction, EntryChecksInTheirOrder) {
  const MasqueTestKey server = MasqueTestKey::Make();
  const MasqueTestKey rsa = MasqueTestKey::Make("RSA");
  struct Case {
    const char* name;
    std::function<void(MasqueOption&)> change;
    const char* error;  // a prefix of the error text; empty: built
  };
  const Case cases[] = {
      {"valid", [](MasqueOption&) {}, ""},
      {"negative timeout", [](MasqueOption& o) { o.HandshakeTimeout = -1; },
       "masque handshake timeout must be non-negative"},
      {"unknown stack", [](MasqueOption& o) { o.IPStack.Mode = "kernel"; },
       "invalid IP stack mode \"kernel\""},
      {"private key not base64", [](MasqueOption& o) { o.PrivateKey = "!!"; },
       "failed to decode private key: "},
      {"private key not SEC 1", [](MasqueOption& o) { o.PrivateKey = "AAAA"; },
       "failed to parse private key: "},
      {"public key not base64", [](MasqueOption& o) { o.PublicKey = "!!"; },
       "failed to decode public key: "},
      {"public key not PKIX", [](MasqueOption& o) { o.PublicKey = "AAAA"; },
       "failed to parse public key: "},
      {"RSA public key", [&](MasqueOption& o) { o.PublicKey = rsa.public_b64; },
       "failed to assert public key as ECDSA"},
      {"bad ip", [](MasqueOption& o) { o.Ip = "10.0.0.300"; }, "ip address parse error: "},
      {"bad ipv6", [](MasqueOption& o) { o.Ipv6 = "fd00::1/129"; }, "ipv6 address parse error: "},
      {"no address",
       [](MasqueOption& o) {
         o.Ip.clear();
         o.Ipv6.clear();
       },
       "missing local address"},
      {"L4 proxy mode needs no tunnel address",
       [](MasqueOption& o) {
         o.Network = "h3-l4proxy";
         o.Ip.clear();
       },
       ""},
      {"upper-case H2 is HTTP/3", [](MasqueOption& o) { o.Network = "H2"; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MasqueOption o = MasqueTestOption(server.public_b64, "", 443);
    c.change(o);
    auto built = NewMasque(o);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(built) << built.error().text();
      EXPECT_EQ((*built)->OverHttp2(), false);
      continue;
    }
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text().rfind(c.error, 0), 0u) << built.error().text();
  }
}

TEST(MasqueConstruction, CertificateSettingsItDoesNotHonourAreWarnedOf) {
  const MasqueTestKey server = MasqueTestKey::Make();
  struct Case {
    const char* name;
    std::function<void(MasqueOption&)> change;
    std::vector<std::string> warnings;  // of this entry, in full
  };
  const Case cases[] = {
      {"warn-none", [](MasqueOption&) {}, {}},
      {"warn-name",
       [](MasqueOption& o) { o.NameCertVerify = "masque.test"; },
       {"[Masque](warn-name) name-cert-verify is not used: the server is known by its public "
        "key"}},
      {"warn-skip",
       [](MasqueOption& o) { o.SkipCertVerify = true; },
       {"[Masque](warn-skip) skip-cert-verify: the server's public key is not checked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MasqueOption o = MasqueTestOption(server.public_b64, "", 443);
    o.Name = c.name;
    c.change(o);
    log::Subscription events = log::Subscribe();
    ASSERT_TRUE(NewMasque(o));
    // Events come from the log's own task: collect this entry's for a bounded while.
    std::vector<std::string> lines;
    const std::string mine = std::string("[Masque](") + c.name + ")";
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(c.warnings.empty() ? 300 : 3000);
    while ((c.warnings.empty() || lines.size() < c.warnings.size()) &&
           std::chrono::steady_clock::now() < until) {
      auto e = events->ReceiveFor(std::chrono::milliseconds(50));
      if (e && e->Payload.rfind(mine, 0) == 0 && e->LogLevel == log::WARNING)
        lines.push_back(e->Payload);
    }
    log::UnSubscribe(events);
    EXPECT_EQ(lines, c.warnings);
  }
}

TEST(MasqueConstruction, DefaultsOfNameAndURI) {
  MasqueOption o;
  o.Server = "vpn.example";
  EXPECT_EQ(MasqueServerName(o), "vpn.example");
  EXPECT_EQ(MasqueTunnelURI(o, MasqueServerName(o)), "https://vpn.example");
  o.SNI = "front.example";
  o.URI = "https://front.example/masque";
  EXPECT_EQ(MasqueServerName(o), "front.example");
  EXPECT_EQ(MasqueTunnelURI(o, MasqueServerName(o)), "https://front.example/masque");
}

TEST(MasqueConstruction, ParsedFromAProxiesEntry) {
  const MasqueTestKey server = MasqueTestKey::Make();
  const MasqueTestKey client = MasqueTestKey::Make();
  auto proxy = ParseEntryForTest(R"({"name":"m","type":"masque","server":"127.0.0.1","port":443,)"
                                 R"("private-key":")" +
                                 client.private_b64 + R"(","public-key":")" + server.public_b64 +
                                 R"(","ip":"172.16.0.2","udp":true,"network":"h2"})");
  ASSERT_TRUE(proxy) << proxy.error().text();
  EXPECT_EQ((*proxy)->Type(), constant::AdapterType::Masque);
  EXPECT_TRUE((*proxy)->SupportUDP());
}

TEST(MasqueTunnelReads, FailedReadsBackOffFromFiveMillisecondsToOneSecond) {
  struct Case {
    int failures;
    int wait_ms;
  };
  const Case cases[] = {{1, 5}, {2, 10}, {3, 20}, {8, 640}, {9, 1000}, {10, 1000}, {99, 1000}};
  for (const Case& c : cases)
    EXPECT_EQ(MasqueReadBackoff(c.failures).count(), c.wait_ms) << c.failures;
}

// Dials 10.0.0.1:80 through `adapter` from `dials` tasks at once; nothing answers inside the
// tunnel, so the dials wait in the stack until Close.
struct MasqueDials {
  boost::asio::io_context ioc;
  std::thread loop;
  std::atomic<int> ended{0};
  std::vector<std::string> errors;
  std::mutex mu;

  void Start(std::shared_ptr<Masque> adapter, int dials) {
    for (int i = 0; i < dials; ++i) {
      boost::asio::co_spawn(
          ioc,
          [this, adapter]() -> common::net::conn::Task<void> {
            auto metadata = std::make_shared<constant::Metadata>();
            metadata->DstIP = boost::asio::ip::make_address("10.0.0.1");
            metadata->DstPort = 80;
            auto c = co_await adapter->DialContext(context::Context::Background(), metadata);
            std::lock_guard lock(mu);
            errors.push_back(c ? "" : c.error().text());
            ++ended;
          },
          boost::asio::detached);
    }
    loop = std::thread([this] { ioc.run(); });
  }
  void Join() {
    if (loop.joinable()) loop.join();
  }
  ~MasqueDials() { Join(); }
};

bool MasqueTestWait(const std::function<bool()>& done) {
  for (int i = 0; i < 200 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return done();
}

TEST(MasqueTunnelBringUp, StackPacketsLeaveWithOneHopLessAndConcurrentDialsShareOneTunnel) {
  for (const std::string network : {"", "h2"}) {
    SCOPED_TRACE(network.empty() ? "h3" : network);
    nt::ConnectIpServer server(nt::ConnectIpServerOptions{.h2_tls = true});
    const uint16_t port = network == "h2" ? server.H2Port() : server.H3Port();
    auto adapter = NewMasque(MasqueTestOption(server.PublicKeyBase64(), network, port));
    ASSERT_TRUE(adapter) << adapter.error().text();
    MasqueDials dials;
    dials.Start(*adapter, 2);
    ASSERT_TRUE(server.WaitPackets(2, std::chrono::seconds(10)));
    EXPECT_EQ((*adapter)->BringUps(), 1);
    EXPECT_EQ(server.Requests().size(), 1u);
    // The stack's SYNs go out with TTL 64: the tunnel takes one hop and fixes the checksum.
    for (const auto& packet : server.Packets()) {
      ASSERT_GE(packet.size(), 20u);
      EXPECT_EQ(packet[0] >> 4, 4);
      EXPECT_EQ(packet[8], 63);
      EXPECT_EQ(transport::masque::InternetChecksum(std::span(packet).first(20)), 0);
    }
    (*adapter)->Close();
    EXPECT_TRUE(MasqueTestWait([&] { return dials.ended.load() == 2; }));
    dials.ioc.stop();
    dials.Join();
    for (const auto& e : dials.errors)
      EXPECT_FALSE(e.empty());
  }
}

// An event loop running on its own thread, as the engine's are: the tunnel's packet loops go on
// between the test's calls.
struct MasqueTestLoop {
  boost::asio::io_context ioc;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ioc.get_executor()};
  std::thread thread{[this] { ioc.run(); }};
  ~MasqueTestLoop() {
    work.reset();
    ioc.stop();
    thread.join();
  }
  Error ListenPacket(const std::shared_ptr<Masque>& adapter) {
    auto task = [adapter]() -> common::net::conn::Task<Error> {
      auto metadata = std::make_shared<constant::Metadata>();
      metadata->DstIP = boost::asio::ip::make_address("10.0.0.1");
      metadata->DstPort = 53;
      auto pc = co_await adapter->ListenPacketContext(context::Context::Background(), metadata);
      if (!pc) co_return pc.error();
      (*pc)->Close();
      co_return Error{};
    };
    return boost::asio::co_spawn(ioc, task(), boost::asio::use_future).get();
  }
};

// Writes `payload` to 127.0.0.1:`port` through `adapter` and reads as many bytes back.
Result<std::string> MasqueTestEcho(MasqueTestLoop& loop, const std::shared_ptr<Masque>& adapter,
                                   uint16_t port, std::string payload) {
  auto task = [adapter, port, payload]() -> common::net::conn::Task<Result<std::string>> {
    auto metadata = std::make_shared<constant::Metadata>();
    metadata->DstIP = boost::asio::ip::make_address("127.0.0.1");
    metadata->DstPort = port;
    auto c = co_await adapter->DialContext(context::Context::Background(), metadata);
    if (!c) co_return c.error();
    std::vector<uint8_t> bytes(payload.begin(), payload.end());
    auto w = co_await (*c)->Write(bytes);
    if (w.err) co_return w.err;
    std::string got;
    std::vector<uint8_t> chunk(256);
    while (got.size() < payload.size()) {
      auto r = co_await (*c)->Read(chunk);
      got.append(chunk.begin(), chunk.begin() + static_cast<long>(r.n));
      if (r.err) break;
    }
    (*c)->Close();
    co_return got;
  };
  // A future needs a default value: the result comes through an optional.
  auto wrapped = [](common::net::conn::Task<Result<std::string>> t)
      -> common::net::conn::Task<std::optional<Result<std::string>>> {
    co_return co_await std::move(t);
  };
  return *boost::asio::co_spawn(loop.ioc, wrapped(task()), boost::asio::use_future).get();
}

TEST(MasqueL4Proxy, StreamsShareOneQuicConnectionAndARefusalTellsItsStatus) {
  nt::EchoServer echo;
  {
    nt::ConnectIpServer server(nt::ConnectIpServerOptions{});
    auto adapter =
        NewMasque(MasqueTestOption(server.PublicKeyBase64(), "h3-l4proxy", server.H3Port()));
    ASSERT_TRUE(adapter) << adapter.error().text();
    EXPECT_FALSE((*adapter)->SupportUDP()) << "the L4 proxy mode carries no UDP";
    MasqueTestLoop loop;
    // Two streams at once before any connection exists: one QUIC connection carries both.
    auto first = std::async(std::launch::async,
                            [&] { return MasqueTestEcho(loop, *adapter, echo.Port(), "first"); });
    auto second = MasqueTestEcho(loop, *adapter, echo.Port(), "second stream");
    auto first_got = first.get();
    ASSERT_TRUE(first_got) << first_got.error().text();
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(*first_got, "first");
    EXPECT_EQ(*second, "second stream");
    EXPECT_EQ((*adapter)->L4Dials(), 1);
    EXPECT_EQ(server.H3Connections(), 1);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
      EXPECT_EQ(r.at(0), (std::pair<std::string, std::string>{":method", "CONNECT"}));
      EXPECT_EQ(r.at(1).second, "127.0.0.1:" + std::to_string(echo.Port()));
    }
    (*adapter)->Close();
  }
  {
    nt::ConnectIpServer server(nt::ConnectIpServerOptions{.status = 403});
    auto adapter =
        NewMasque(MasqueTestOption(server.PublicKeyBase64(), "h3-l4proxy", server.H3Port()));
    ASSERT_TRUE(adapter) << adapter.error().text();
    MasqueTestLoop loop;
    for (int i = 0; i < 2; ++i) {
      auto got = MasqueTestEcho(loop, *adapter, echo.Port(), "refused");
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "CONNECT rejected with status 403");
    }
    EXPECT_EQ((*adapter)->L4Dials(), 1) << "a refused target keeps the shared connection";
    (*adapter)->Close();
  }
}

TEST(MasqueTunnelBringUp, TunnelTheServerEndedIsMadeAnewByTheNextUse) {
  for (const std::string network : {"", "h2"}) {
    SCOPED_TRACE(network.empty() ? "h3" : network);
    nt::ConnectIpServer server(nt::ConnectIpServerOptions{.h2_tls = true});
    const uint16_t port = network == "h2" ? server.H2Port() : server.H3Port();
    auto adapter = NewMasque(MasqueTestOption(server.PublicKeyBase64(), network, port));
    ASSERT_TRUE(adapter) << adapter.error().text();
    MasqueTestLoop loop;
    ASSERT_FALSE(loop.ListenPacket(*adapter));
    ASSERT_FALSE(loop.ListenPacket(*adapter));
    EXPECT_EQ((*adapter)->BringUps(), 1) << "a running tunnel serves the next use";
    server.CloseTunnel();
    // The ended tunnel stops at once, not after rounds of waiting reads.
    EXPECT_TRUE(MasqueTestWait([&] {
      return !loop.ListenPacket(*adapter) && (*adapter)->BringUps() == 2;
    })) << (*adapter)->BringUps();
    EXPECT_EQ(server.Requests().size(), 2u);
    (*adapter)->Close();
  }
}

TEST(MasqueTunnelBringUp, ServerWithoutThePinnedKeyIsRefused) {
  struct Case {
    const char* name;
    const char* network;
    const char* server_key;
    const Error* failure;
  };
  const Case cases[] = {
      {"h3, another P-256 key", "", "p256", &transport::masque::ErrServerKeyMismatch},
      {"h3, RSA server", "", "rsa", &transport::masque::ErrServerKeyNotEcdsa},
      {"h2, another P-256 key", "h2", "p256", &transport::masque::ErrServerKeyMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nt::ConnectIpServer server(
        nt::ConnectIpServerOptions{.h2_tls = true, .key_type = c.server_key});
    const std::string network = c.network;
    const uint16_t port = network == "h2" ? server.H2Port() : server.H3Port();
    auto adapter = NewMasque(MasqueTestOption(MasqueTestKey::Make().public_b64, network, port));
    ASSERT_TRUE(adapter) << adapter.error().text();
    MasqueTestLoop loop;
    const Error err = loop.ListenPacket(*adapter);
    // QUIC ends the handshake with the check's text as its close reason; over TCP the TLS
    // client keeps the error itself. (The HTTP/2 test server has no RSA handshake: the
    // s_server interop test covers that case.)
    EXPECT_TRUE(Is(err, *c.failure) || err.text().find(c.failure->text()) != std::string::npos)
        << err.text();
    if (network == "h2") {
      EXPECT_TRUE(Is(err, *c.failure)) << err.text();
    }
    EXPECT_EQ(server.Requests().size(), 0u);
    EXPECT_EQ((*adapter)->BringUps(), 0);
    (*adapter)->Close();
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
