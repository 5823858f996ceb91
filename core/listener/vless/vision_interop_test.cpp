// The Vision flow between the engine's VLESS client and its VLESS server, with real inner peers:
// openssl s_client to openssl s_server (TLS 1.3, TLS 1.2, TLS 1.3 with the CCM_8 suite) and curl
// to nginx (no TLS). A door in the test plays the inbound: it dials through the client and
// relays with the engine's relay. Recorders on both sides of the client see the inner and the
// outer wire, so the test can tell whether the inner records crossed the outer wire unchanged
// (the raw switch) or inside the outer TLS.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/convert/base64.h"
#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/relay.h"
#include "common/structure/value.h"
#include "context/cancel/context.h"
#include "listener/interop_for_test.h"
#include "listener/vless/listener.h"
#include "log/log.h"
#include "support/curl_at_once.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "tunnel/direct_tunnel_for_test.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::listener::vless::vision_test {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;
namespace conn = common::net::conn;
using asio::ip::tcp;

constexpr char kVisionUUID[] = "5b0e0d7c-3f0a-4c55-9d0e-8a51c1b2e3f4";
constexpr char kVisionServerName[] = "vision-server.nerovik.test";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Forwards every connection to `target` on its own thread and keeps what crossed, each
// direction apart.
class WireRecorder {
 public:
  explicit WireRecorder(uint16_t target)
      : target_(target), acceptor_(ioc_, {asio::ip::address_v4::loopback(), 0}) {
    asio::co_spawn(ioc_, AcceptLoop(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~WireRecorder() {
    ioc_.stop();
    thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  std::string ToServer() {
    std::lock_guard lock(mu_);
    return to_server_;
  }
  std::string ToClient() {
    std::lock_guard lock(mu_);
    return to_client_;
  }

 private:
  struct Pair {
    explicit Pair(asio::io_context& ioc, tcp::socket c) : client(std::move(c)), server(ioc) {}
    tcp::socket client;
    tcp::socket server;
  };

  asio::awaitable<void> AcceptLoop() {
    for (;;) {
      auto accepted = co_await acceptor_.async_accept(kTuple);
      if (std::get<0>(accepted)) co_return;
      auto pair = std::make_shared<Pair>(ioc_, std::move(std::get<1>(accepted)));
      auto connected =
          co_await pair->server.async_connect({asio::ip::address_v4::loopback(), target_}, kTuple);
      if (std::get<0>(connected)) continue;
      asio::co_spawn(ioc_, Pump(pair, pair->client, pair->server, to_server_), asio::detached);
      asio::co_spawn(ioc_, Pump(pair, pair->server, pair->client, to_client_), asio::detached);
    }
  }

  asio::awaitable<void> Pump(std::shared_ptr<Pair> keep, tcp::socket& from, tcp::socket& to,
                             std::string& record) {
    std::vector<char> buf(65536);
    for (;;) {
      auto got = co_await from.async_read_some(asio::buffer(buf), kTuple);
      const size_t n = std::get<1>(got);
      if (n > 0) {
        {
          std::lock_guard lock(mu_);
          record.append(buf.data(), n);
        }
        auto wrote = co_await asio::async_write(to, asio::buffer(buf.data(), n), kTuple);
        if (std::get<0>(wrote)) break;
      }
      if (std::get<0>(got)) break;
    }
    boost::system::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
    (void)keep;
  }

  uint16_t target_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mu_;
  std::string to_server_;
  std::string to_client_;
};

// The inbound of the test: each connection is dialled through `proxy` to `target` and relayed
// with the engine's relay. Afterwards it tells whether the relay could reach the raw sockets
// beneath the proxy's stream in each direction.
class Door {
 public:
  Door(std::shared_ptr<constant::ProxyAdapter> proxy, uint16_t target)
      : proxy_(std::move(proxy)),
        target_(target),
        acceptor_(ioc_, {asio::ip::address_v4::loopback(), 0}) {
    asio::co_spawn(ioc_, AcceptLoop(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~Door() {
    ioc_.stop();
    thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  std::string DialError() {
    std::lock_guard lock(mu_);
    return dial_error_;
  }
  bool RawRead() const { return raw_read_; }
  bool RawWrite() const { return raw_write_; }

 private:
  asio::awaitable<void> AcceptLoop() {
    for (;;) {
      auto accepted = co_await acceptor_.async_accept(kTuple);
      if (std::get<0>(accepted)) co_return;
      asio::co_spawn(ioc_, Serve(std::move(std::get<1>(accepted))), asio::detached);
    }
  }

  asio::awaitable<void> Serve(tcp::socket socket) {
    auto local = std::make_shared<conn::TcpConn>(std::move(socket));
    auto metadata = std::make_shared<constant::Metadata>();
    metadata->NetWork = constant::TCP;
    metadata->DstIP = asio::ip::address_v4::loopback();
    metadata->DstPort = target_;
    auto stream = co_await proxy_->DialContext(context::Context::Background(), metadata);
    if (!stream) {
      std::lock_guard lock(mu_);
      dial_error_ = stream.error().text();
      local->Close();
      co_return;
    }
    conn::ConnPtr remote = *stream;
    co_await common::net::Relay(local, remote);
    raw_read_ = dynamic_cast<conn::TcpConn*>(conn::UnwrapReader(remote.get())) != nullptr;
    raw_write_ = dynamic_cast<conn::TcpConn*>(conn::UnwrapWriter(remote.get())) != nullptr;
  }

  std::shared_ptr<constant::ProxyAdapter> proxy_;
  uint16_t target_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mu_;
  std::string dial_error_;
  std::atomic<bool> raw_read_{false};
  std::atomic<bool> raw_write_{false};
};

// Every engine log line from the moment it is made, drained by a thread of its own so that the
// subscription's queue never fills.
class VisionLogLines {
 public:
  VisionLogLines() : events_(log::Subscribe()), thread_([this] { Drain(); }) {}
  ~VisionLogLines() {
    stop_ = true;
    thread_.join();
    log::UnSubscribe(events_);
  }
  bool Contains(const std::string& text) {
    std::lock_guard lock(mu_);
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  void Drain() {
    while (!stop_) {
      if (auto event = events_->ReceiveFor(std::chrono::milliseconds(50))) {
        std::lock_guard lock(mu_);
        lines_.push_back(event->Payload);
      }
    }
  }
  log::Subscription events_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// The TLS application-data records (header included) of one direction of a TLS stream.
std::vector<std::string> ApplicationRecords(const std::string& wire) {
  std::vector<std::string> records;
  size_t at = 0;
  while (at + 5 <= wire.size()) {
    const size_t size =
        5 + (static_cast<uint8_t>(wire[at + 3]) << 8 | static_cast<uint8_t>(wire[at + 4]));
    if (at + size > wire.size()) break;
    if (wire[at] == 0x17) records.push_back(wire.substr(at, size));
    at += size;
  }
  return records;
}

// How many of the inner records appear unchanged on the outer wire.
size_t CrossedUnchanged(const std::string& inner, const std::string& outer) {
  size_t n = 0;
  for (const std::string& record : ApplicationRecords(inner)) {
    if (outer.find(record) != std::string::npos) ++n;
  }
  return n;
}

bool WaitForText(nt::TempDir& dir, const std::string& file, const std::string& text) {
  for (int i = 0; i < 200; ++i) {
    if (dir.Read(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A REALITY key pair: the server's private key and the client's public key, both as the
// entries write them (unpadded URL-safe base64).
struct RealityKeys {
  std::string private_text;
  std::string public_text;
};

RealityKeys NewVisionRealityKeys() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  std::string priv(32, '\0');
  std::string pub(32, '\0');
  size_t n = priv.size();
  EVP_PKEY_get_raw_private_key(key, reinterpret_cast<uint8_t*>(priv.data()), &n);
  n = pub.size();
  EVP_PKEY_get_raw_public_key(key, reinterpret_cast<uint8_t*>(pub.data()), &n);
  EVP_PKEY_free(key);
  using common::convert::EncodeBase64;
  using common::convert::kRawURLEncoding;
  return {EncodeBase64(kRawURLEncoding, priv), EncodeBase64(kRawURLEncoding, pub)};
}

class VisionTest : public interop::EngineFixture {
 protected:
  VisionTest() : EngineFixture("vless-vision") {}
  void SetUp() override {
    file_ = interop::WriteRandomFile(dir_, 200 * 1024, 11);
    interop::WriteServerCertificate(dir_, kVisionServerName);
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    RouteDirect();
    RunEngine();
  }
  void TearDown() override {
    servers_.clear();
    StopEngine();
  }

  // The engine's VLESS server for one user whose flow is Vision, behind a certificate or,
  // with `reality`, behind REALITY.
  uint16_t ServeVision(const RealityKeys* reality = nullptr) {
    VlessServer config;
    config.Enable = true;
    const uint16_t port = nt::FreePort();
    config.Listen = "127.0.0.1:" + std::to_string(port);
    config.Users = {{"carol", kVisionUUID, "xtls-rprx-vision"}};
    config.Certificate = dir_.Read("cert.pem");
    config.PrivateKey = dir_.Read("key.pem");
    if (reality != nullptr) {
      config.Certificate.clear();
      config.PrivateKey.clear();
      config.RealityConfig.Dest = "127.0.0.1:" + std::to_string(nginx_.Port());
      config.RealityConfig.PrivateKey = reality->private_text;
      config.RealityConfig.ShortID = {"0123abcd"};
      config.RealityConfig.ServerNames = {kVisionServerName};
    }
    auto l = NewListener({ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_, {}},
                         config);
    EXPECT_TRUE(l) << (l ? "" : l.error().text());
    if (!l) return 0;
    servers_.push_back(*l);
    return port;
  }

  std::shared_ptr<constant::ProxyAdapter> VisionClient(uint16_t port,
                                                       const RealityKeys* reality = nullptr) {
    const std::string extra =
        reality == nullptr ? ""
                           : R"(,"client-fingerprint":"chrome","reality-opts":{"public-key":")" +
                                 reality->public_text + R"(","short-id":"0123abcd"})";
    adapter::outbound::RegisterProxyTypes();
    auto entry = common::structure::FromJSON(
        R"({"name":"vision","type":"vless","server":"127.0.0.1","port":)" + std::to_string(port) +
        R"(,"uuid":")" + kVisionUUID + R"(","servername":")" + kVisionServerName +
        R"(","tls":true,"skip-cert-verify":true,"udp":true,"flow":"xtls-rprx-vision")" + extra +
        "}");
    EXPECT_TRUE(entry.ok());
    auto proxy = adapter::ParseProxy(*entry);
    EXPECT_TRUE(proxy.ok()) << proxy.error().text();
    if (!proxy) return nullptr;
    return *proxy;
  }

  std::vector<std::shared_ptr<Listener>> servers_;
};

// s_client talks line by line to s_server through the Vision pair. Inner TLS 1.3 with a suite
// the switch allows ends framing with command 2: afterwards both sides write the inner records
// on the raw sockets (they show unchanged on the outer wire) and the relay reaches the raw
// sockets. TLS 1.2 and the CCM_8 suite end framing with command 1: the inner records stay inside
// the outer TLS. REALITY as the outer layer switches as TLS does.
TEST_F(VisionTest, InnerTlsSwitchesOnlyForUsableTls13) {
  struct Case {
    const char* name;
    std::string server_args;
    std::string client_args;
    const char* filter_line;
    bool direct;
    bool reality = false;  // the outer layer is REALITY instead of a certificate
  };
  const Case cases[] = {
      {"tls 1.3", "", "", "XTLS Vision found TLS 1.3", true},
      {"tls 1.2", "-tls1_2", "", "XTLS Vision found TLS 1.2", false},
      {"tls 1.3 ccm_8", "-ciphersuites TLS_AES_128_CCM_8_SHA256",
       "-ciphersuites TLS_AES_128_CCM_8_SHA256", "CipherSuite=TLS_AES_128_CCM_8_SHA256", false},
      {"tls 1.3 inside reality", "", "", "XTLS Vision found TLS 1.3", true, true},
  };
  const RealityKeys keys = NewVisionRealityKeys();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VisionLogLines logs;
    const uint16_t inner_port = nt::FreePort();
    std::vector<std::string> args = {"openssl",
                                     "s_server",
                                     "-rev",
                                     "-accept",
                                     std::to_string(inner_port),
                                     "-cert",
                                     dir_.File("cert.pem"),
                                     "-key",
                                     dir_.File("key.pem")};
    std::istringstream extra(c.server_args);
    for (std::string word; extra >> word;)
      args.push_back(word);
    nt::PeerProcess s_server(args, {.log_file = dir_.File("s_server.log"), .env = {}});
    ASSERT_TRUE(s_server.WaitListening(inner_port)) << dir_.Read("s_server.log");

    const uint16_t port = ServeVision(c.reality ? &keys : nullptr);
    ASSERT_NE(port, 0);
    WireRecorder outer(port);
    auto proxy = VisionClient(outer.Port(), c.reality ? &keys : nullptr);
    ASSERT_TRUE(proxy);
    Door door(proxy, inner_port);
    WireRecorder inner(door.Port());

    const std::string out = dir_.File("s_client.out");
    std::remove(out.c_str());
    const std::string command =
        "openssl s_client -connect 127.0.0.1:" + std::to_string(inner.Port()) + " -brief " +
        c.client_args + " > " + out + " 2>&1";
    FILE* input = popen(command.c_str(), "w");
    ASSERT_NE(input, nullptr);
    // One line at a time, each after the answer to the one before: the switch falls on one of
    // them and the later ones cross after it.
    const std::vector<std::string> lines = {"first line through vision", "second line",
                                            "third line, well after the switch"};
    for (const std::string& line : lines) {
      fputs((line + "\n").c_str(), input);
      fflush(input);
      const std::string reversed(line.rbegin(), line.rend());
      EXPECT_TRUE(WaitForText(dir_, "s_client.out", reversed))
          << dir_.Read("s_client.out") << "\ndoor: " << door.DialError();
    }
    pclose(input);

    EXPECT_TRUE(logs.Contains(c.filter_line));
    const size_t up = CrossedUnchanged(inner.ToServer(), outer.ToServer());
    const size_t down = CrossedUnchanged(inner.ToClient(), outer.ToClient());
    if (c.direct) {
      EXPECT_TRUE(logs.Contains("XTLS Vision write padding: command=2"));
      EXPECT_TRUE(logs.Contains("XTLS Vision direct read start"));
      EXPECT_GT(up, 0u) << "no inner record crossed the raw socket towards the server";
      EXPECT_GT(down, 0u) << "no inner record crossed the raw socket towards the client";
      for (int i = 0; i < 100 && !(door.RawRead() && door.RawWrite()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(door.RawRead() && door.RawWrite()) << "the relay did not reach the raw socket";
    } else {
      EXPECT_TRUE(logs.Contains("XTLS Vision write padding: command=1"));
      EXPECT_FALSE(logs.Contains("XTLS Vision write padding: command=2"));
      EXPECT_EQ(up + down, 0u) << "inner records crossed outside the outer TLS";
    }
  }
}

// Downloads over inner TLS 1.3 (curl to nginx over HTTPS), several at once: after the switch
// the responses stream over the raw sockets, right behind the last frame, and arrive whole.
TEST_F(VisionTest, InnerHttpsDownloadsArriveWholeAfterTheSwitch) {
  // This nginx offers TLS 1.3 only when told to.
  nt::NginxServer tls_nginx({.root = dir_.Path(),
                             .http = "ssl_protocols TLSv1.2 TLSv1.3;",
                             .certificate = dir_.File("cert.pem"),
                             .key = dir_.File("key.pem")});
  ASSERT_TRUE(tls_nginx.Ready()) << tls_nginx.ErrorLog();
  VisionLogLines logs;
  const uint16_t port = ServeVision();
  ASSERT_NE(port, 0);
  auto proxy = VisionClient(port);
  ASSERT_TRUE(proxy);
  Door door(proxy, tls_nginx.TlsPort());
  const std::string url = "-k --tlsv1.3 https://127.0.0.1:" + std::to_string(door.Port()) + "/file";
  for (const std::string& body : nt::CurlAtOnce(dir_, url, 4)) {
    EXPECT_EQ(body.size(), file_.size()) << door.DialError();
    EXPECT_TRUE(body == file_) << "downloaded bytes differ";
  }
  EXPECT_TRUE(logs.Contains("XTLS Vision write padding: command=2"));
  EXPECT_TRUE(logs.Contains("XTLS Vision direct read start"));
}

// UDP of a Vision client rides XUDP (the mux command), whose stream the server frames as any
// other: a DNS query gets dnsmasq's answer.
TEST_F(VisionTest, UdpRidesXudpThroughTheVisionStream) {
  const uint16_t dns_port = nt::FreePort();
  nt::PeerProcess dnsmasq(
      {"dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
       "--listen-address=127.0.0.1", "--bind-interfaces", "--user=root",
       "--port=" + std::to_string(dns_port), "--address=/vision.test/10.9.8.7"},
      {.log_file = dir_.File("dnsmasq.log"), .env = {}});
  const uint16_t port = ServeVision();
  ASSERT_NE(port, 0);
  auto proxy = VisionClient(port);
  ASSERT_TRUE(proxy);
  // A query for vision.test, type A.
  const std::vector<uint8_t> query = {0x5e, 0x11, 0x01, 0x00, 0,   1,   0,   0,   0,   0,
                                      0,    0,    6,    'v',  'i', 's', 'i', 'o', 'n', 4,
                                      't',  'e',  's',  't',  0,   0,   1,   0,   1};
  asio::io_context ioc;
  const bool answered = conn::RunTask(ioc, [&]() -> conn::Task<bool> {
    auto udp = std::make_shared<constant::Metadata>();
    udp->NetWork = constant::UDP;
    udp->DstIP = asio::ip::address_v4::loopback();
    udp->DstPort = dns_port;
    auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), udp);
    EXPECT_TRUE(pc.ok()) << pc.error().text();
    if (!pc) co_return false;
    const conn::Addr dns = conn::Addr::Udp(asio::ip::address_v4::loopback(), dns_port);
    bool ok = false;
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
      co_await (*pc)->WriteTo(query, dns);
      (*pc)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(2));
      std::vector<uint8_t> buf(1024);
      conn::ReadFromResult got = co_await (*pc)->ReadFrom(buf);
      ok = !got.err && got.n > 4 && buf[0] == 0x5e && buf[1] == 0x11 && buf[got.n - 4] == 10 &&
           buf[got.n - 1] == 7;
    }
    (*pc)->Close();
    co_return ok;
  }());
  EXPECT_TRUE(answered) << dir_.Read("dnsmasq.log");
}

// Inner traffic that is not TLS (curl to nginx over plain HTTP) is framed for a few chunks,
// then framing ends with command 1; the file arrives whole.
TEST_F(VisionTest, PlainInnerTrafficEndsFramingWithCommandOne) {
  VisionLogLines logs;
  const uint16_t port = ServeVision();
  ASSERT_NE(port, 0);
  auto proxy = VisionClient(port);
  ASSERT_TRUE(proxy);
  Door door(proxy, nginx_.Port());
  const std::string out = dir_.File("curl.out");
  nt::Shell("curl -s -m 20 -o " + out + " http://127.0.0.1:" + std::to_string(door.Port()) +
            "/file");
  const std::string body = dir_.Read("curl.out");
  EXPECT_EQ(body.size(), file_.size()) << door.DialError();
  EXPECT_TRUE(body == file_) << "downloaded bytes differ";
  EXPECT_TRUE(logs.Contains("XTLS Vision write padding: command=1"));
  EXPECT_FALSE(logs.Contains("XTLS Vision write padding: command=2"));
}

// Vision needs TLS 1.3 outside: against an outer TLS 1.2 server the dial fails.
TEST_F(VisionTest, OuterTls12Refused) {
  const uint16_t outer_port = nt::FreePort();
  nt::PeerProcess s_server(
      {"openssl", "s_server", "-www", "-tls1_2", "-accept", std::to_string(outer_port), "-cert",
       dir_.File("cert.pem"), "-key", dir_.File("key.pem")},
      {.log_file = dir_.File("outer.log"), .env = {}});
  ASSERT_TRUE(s_server.WaitListening(outer_port)) << dir_.Read("outer.log");
  auto proxy = VisionClient(outer_port);
  ASSERT_TRUE(proxy);
  asio::io_context ioc;
  const std::string error = conn::RunTask(ioc, [&]() -> conn::Task<std::string> {
    auto metadata = std::make_shared<constant::Metadata>();
    metadata->NetWork = constant::TCP;
    metadata->DstIP = asio::ip::address_v4::loopback();
    metadata->DstPort = 443;
    auto stream = co_await proxy->DialContext(context::Context::Background(), metadata);
    co_return stream ? "" : stream.error().text();
  }());
  EXPECT_EQ(error, "XTLS Vision based on TLS 1.3 outer connection");
}

}  // namespace
}  // namespace tarsel::listener::vless::vision_test
