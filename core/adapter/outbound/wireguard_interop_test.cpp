// The WireGuard outbound against Debian's wireguard-go in a namespace of the test: nginx and
// dnsmasq behind the peer on TEST-NET addresses, reached over both families through the
// adapter; a wrong peer key that is never answered; a key of the wrong size refused on every
// use; debug logging that shows no key. AmneziaWG and reserved bytes against this engine as the
// responder on a TUN device in the peer's namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "adapter/outbound/plain_name_servers_for_test.h"
#include "adapter/outbound/proxy_interop_for_test.h"
#include "adapter/outbound/wireguard.h"
#include "adapter/outbound/wireguard_responder_for_test.h"
#include "common/net/conn/copy.h"
#include "common/net/conn/tcp_conn.h"
#include "log/log.h"
#include "support/wireguard_peer.h"
#include "transport/wireguard/noise_crypto.h"

namespace tarsel::adapter::outbound {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;
namespace nt = nerovik::testing;
namespace wgc = transport::wireguard;

std::string Base64(std::span<const uint8_t> k) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < k.size(); i += 3) {
    const size_t n = k.size();
    uint32_t v = uint32_t(k[i]) << 16 | (i + 1 < n ? uint32_t(k[i + 1]) << 8 : 0) |
                 (i + 2 < n ? k[i + 2] : 0);
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += i + 1 < n ? table[v >> 6 & 63] : '=';
    out += i + 2 < n ? table[v & 63] : '=';
  }
  return out;
}

std::string Hex(std::span<const uint8_t> k) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : k) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

class LogLines {
 public:
  LogLines() : events_(log::Subscribe()) {}
  ~LogLines() { log::UnSubscribe(events_); }
  // Every line so far (waits `quiet` for stragglers).
  const std::vector<std::string>& All(
      std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    while (auto event = events_->ReceiveFor(quiet))
      lines_.push_back(event->Payload);
    return lines_;
  }

 private:
  log::Subscription events_;
  std::vector<std::string> lines_;
};

class WireGuardInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = nt::WireGuardPeer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    std::mt19937 rng(53);
    file_.resize(400 * 1024);
    for (auto& b : file_)
      b = static_cast<uint8_t>(rng());
    dir_.Write("file", std::string(file_.begin(), file_.end()));
    peer_ = std::make_unique<nt::WireGuardPeer>(
        nt::WireGuardPeer::Options{.private_key = Base64(peer_private_),
                                   .client_public_key = Base64(wgc::PublicKey(our_private_)),
                                   .www = dir_.Path(),
                                   .tun_only = tun_only_});
    runner_ = std::thread([this] {
      auto guard = asio::make_work_guard(io_);
      io_.run();
    });
  }

  void TearDown() override {
    for (auto& a : adapters_)
      a->Close();
    adapters_.clear();
    if (runner_.joinable()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      io_.stop();
      runner_.join();
    }
  }

  WireGuardOption Entry(std::span<const uint8_t> private_key, const wgc::Key& peer_public) {
    WireGuardOption o;
    o.Name = "wg1";
    o.Ip = "198.51.100.2";
    o.Ipv6 = "2001:db8:77::2";
    o.PrivateKey = Base64(private_key);
    o.Peer.Server = peer_->Address();
    o.Peer.Port = 51820;
    o.Peer.PublicKey = Base64(peer_public);
    o.UDP = true;
    return o;
  }

  std::shared_ptr<WireGuard> Make(WireGuardOption o) {
    auto built = NewWireGuard(std::move(o));
    EXPECT_TRUE(built) << built.error().text();
    if (!built) return nullptr;
    adapters_.push_back(*built);
    return *built;
  }

  // Starts the task on the loop; co_spawn hands a default-made value on failure, so results
  // travel in an optional.
  template <class T>
  std::future<std::optional<T>> Spawn(conn::Task<T> task) {
    auto done = std::make_shared<std::promise<std::optional<T>>>();
    auto future = done->get_future();
    asio::co_spawn(
        io_,
        [task = std::move(task)]() mutable -> conn::Task<std::optional<T>> {
          co_return co_await std::move(task);
        },
        [done](std::exception_ptr e, std::optional<T> value) {
          if (e)
            done->set_exception(e);
          else
            done->set_value(std::move(value));
        });
    return future;
  }

  template <class T>
  T Wait(std::future<std::optional<T>> future,
         std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not finish";
      std::abort();
    }
    return *future.get();
  }

  template <class T>
  T Run(conn::Task<T> task) {
    return Wait(Spawn(std::move(task)));
  }

  std::shared_ptr<constant::Metadata> To(const char* ip, uint16_t port) {
    auto m = std::make_shared<constant::Metadata>();
    m->NetWork = constant::TCP;
    m->DstIP = asio::ip::make_address(ip);
    m->DstPort = port;
    return m;
  }

  conn::Task<Result<std::vector<uint8_t>>> Download(std::shared_ptr<WireGuard> proxy,
                                                    const char* ip, std::string path = "/file") {
    auto c = co_await proxy->DialContext(context::Context::Background(), To(ip, 80));
    if (!c) co_return c.error();
    (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(20));
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: wg\r\n\r\n";
    auto w = co_await (*c)->Write(conn::Bytes(request));
    if (w.err) co_return w.err;
    std::vector<uint8_t> response, buf(32 * 1024);
    for (;;) {
      auto r = co_await (*c)->Read(buf);
      response.insert(response.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
      if (r.err) break;
    }
    (*c)->Close();
    const std::string separator = "\r\n\r\n";
    auto body = std::search(response.begin(), response.end(), separator.begin(), separator.end());
    if (body == response.end()) co_return Error::New("no HTTP response");
    co_return std::vector<uint8_t>(body + 4, response.end());
  }

  // As Download, but the body goes the way a tunnel listener's relay takes it: copied from the
  // line's stream into a local TCP socket, which is read here until the copy ends it.
  conn::Task<Result<std::vector<uint8_t>>> RelayedDownload(std::shared_ptr<WireGuard> proxy,
                                                           const char* ip) {
    auto c = co_await proxy->DialContext(context::Context::Background(), To(ip, 80));
    if (!c) co_return c.error();
    const std::string request = "GET /file HTTP/1.0\r\nHost: wg\r\n\r\n";
    auto w = co_await (*c)->Write(conn::Bytes(request));
    if (w.err) co_return w.err;
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket reader(executor);
    auto [connect_ec] = co_await reader.async_connect(acceptor.local_endpoint(),
                                                      asio::as_tuple(asio::use_awaitable));
    if (connect_ec) co_return Error::New(connect_ec.message());
    auto [accept_ec, accepted] =
        co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (accept_ec) co_return Error::New(accept_ec.message());
    auto local = std::make_shared<conn::TcpConn>(std::move(accepted));
    auto copied = std::make_shared<std::optional<conn::CopyResult>>();
    asio::co_spawn(
        executor,
        [local, line = *c, copied]() -> conn::Task<void> {
          *copied = co_await conn::Copy(*local, *line);
          (void)local->CloseWrite();
        },
        asio::detached);
    std::vector<uint8_t> response, buf(32 * 1024);
    for (;;) {
      auto [ec, n] =
          co_await reader.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      response.insert(response.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
      if (ec) break;
    }
    (*c)->Close();
    if (!*copied) co_return Error::New("the copy did not end the socket");
    if ((*copied)->err) co_return (*copied)->err;
    if ((*copied)->n != static_cast<int64_t>(response.size()))
      co_return Errorf("copied %d bytes, read %d", static_cast<int>((*copied)->n),
                       static_cast<int>(response.size()));
    const std::string separator = "\r\n\r\n";
    auto body = std::search(response.begin(), response.end(), separator.begin(), separator.end());
    if (body == response.end()) co_return Error::New("no HTTP response");
    co_return std::vector<uint8_t>(body + 4, response.end());
  }

  nt::TempDir dir_{"nv-wg"};
  wgc::Key our_private_ = wgc::NewPrivateKey();
  wgc::Key peer_private_ = wgc::NewPrivateKey();
  std::unique_ptr<nt::WireGuardPeer> peer_;
  std::vector<uint8_t> file_;
  asio::io_context io_;
  std::thread runner_;
  std::vector<std::shared_ptr<WireGuard>> adapters_;
  bool tun_only_ = false;
};

TEST_F(WireGuardInterop, DownloadsOverBothFamiliesWithEitherStackModeAndLogsNoKey) {
  log::SetLevel(log::DEBUG);
  LogLines lines;
  // The general stack with its CUBIC, the compact one with NewReno, BBR and BBRv3.
  const std::pair<const char*, const char*> stacks[] = {
      {"auto", ""}, {"mips", "reno"}, {"mips", "bbr"}, {"mips", "bbr3"}};
  for (const auto& [mode_name, controller] : stacks) {
    const std::string mode = std::string(mode_name) + (*controller ? "/" : "") + controller;
    auto o = Entry(our_private_, wgc::PublicKey(peer_private_));
    o.IPStack.Mode = mode_name;
    o.IPStack.CongestionController = controller;
    auto proxy = Make(o);
    ASSERT_TRUE(proxy);
    // Concurrent first dials share one start.
    auto over_v4 = Spawn(Download(proxy, "198.51.100.1"));
    auto over_v6 = Spawn(Download(proxy, "2001:db8:77::1"));
    auto v4 = Wait(std::move(over_v4));
    auto v6 = Wait(std::move(over_v6));
    ASSERT_TRUE(v4) << mode << ": " << v4.error().text();
    ASSERT_TRUE(v6) << mode << ": " << v6.error().text();
    EXPECT_TRUE(*v4 == file_) << mode << ": "
                              << std::string(v4->begin(),
                                             v4->begin() + std::min<size_t>(v4->size(), 300));
    EXPECT_TRUE(*v6 == file_) << mode << ": "
                              << std::string(v6->begin(),
                                             v6->begin() + std::min<size_t>(v6->size(), 300));
    proxy->Close();
  }
  const std::string handshakes = peer_->Wg("show " + peer_->Device() + " latest-handshakes");
  EXPECT_EQ(handshakes.find("\t0\n"), std::string::npos) << handshakes;
  log::SetLevel(log::INFO);
  const auto& all = lines.All();
  EXPECT_FALSE(all.empty());
  for (const auto& secret : {Hex(our_private_), Base64(our_private_), Hex(peer_private_)})
    for (const auto& line : all)
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// Uploads drive the compact stack's sending side, where its congestion controller works: 8 MiB
// from us reach socat behind the peer byte-exact with each controller, paced ones included.
TEST_F(WireGuardInterop, UploadsArriveWholeWithEachControllerOfTheCompactStack) {
  std::vector<uint8_t> data(8u << 20);
  std::mt19937 random(53);
  for (auto& b : data)
    b = static_cast<uint8_t>(random());
  for (const char* controller : {"cubic", "reno", "bbr", "bbr3"}) {
    const std::string received = dir_.File(std::string("upload-") + controller);
    auto sink = peer_->Namespace().Start(
        {"socat", "-u", "TCP-LISTEN:9000,bind=198.51.100.1,reuseaddr", "CREATE:" + received});
    peer_->Namespace().Run(
        "for i in $(seq 100); do ss -ltn | grep -q ':9000 ' && exit 0; sleep 0.05; done; exit 1");
    auto o = Entry(our_private_, wgc::PublicKey(peer_private_));
    o.IPStack.Mode = "mips";
    o.IPStack.CongestionController = controller;
    auto proxy = Make(o);
    ASSERT_TRUE(proxy);
    const auto start = std::chrono::steady_clock::now();
    // Named and alive until the end: the coroutine reads its captures from the lambda.
    auto upload = [&]() -> conn::Task<Error> {
      auto c =
          co_await proxy->DialContext(context::Context::Background(), To("198.51.100.1", 9000));
      if (!c) co_return c.error();
      (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(30));
      auto w = co_await (*c)->Write(data);
      if (w.err) co_return w.err;
      (*c)->Close();
      co_return Error{};
    };
    auto sent = Run(upload());
    ASSERT_FALSE(sent) << controller << ": " << sent.text();
    // socat ends at our FIN, after writing everything out.
    std::string got;
    for (int i = 0; i < 300 && got.size() < data.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::ifstream in(received, std::ios::binary);
      got.assign(std::istreambuf_iterator<char>(in), {});
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-5s 8 MiB up in %.2f s\n", controller, seconds);
    ASSERT_EQ(got.size(), data.size()) << controller;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin(), [](uint8_t a, char b) {
      return a == static_cast<uint8_t>(b);
    })) << controller;
    proxy->Close();
  }
}

TEST_F(WireGuardInterop, DnsQueryThroughTheTunnel) {
  auto proxy = Make(Entry(our_private_, wgc::PublicKey(peer_private_)));
  ASSERT_TRUE(proxy);
  // Named and alive until the end: the coroutine reads its captures from the lambda.
  auto query_once = [&]() -> conn::Task<bool> {
    auto m = To("198.51.100.1", 53);
    m->NetWork = constant::UDP;
    auto pc = co_await proxy->ListenPacketContext(context::Context::Background(), m);
    EXPECT_TRUE(pc) << pc.error().text();
    if (!pc) co_return false;
    const conn::Addr dns = conn::Addr::Udp(asio::ip::make_address("198.51.100.1"), 53);
    for (uint16_t attempt = 1; attempt <= 5; ++attempt) {
      const auto query = interop_test::Query(0x7700 + attempt);
      co_await (*pc)->WriteTo(query, dns);
      (*pc)->SetReadDeadline(conn::Clock::now() + std::chrono::seconds(2));
      std::vector<uint8_t> buf(2048);
      auto r = co_await (*pc)->ReadFrom(buf);
      if (r.err) continue;
      buf.resize(r.n);
      EXPECT_EQ(r.addr.String(), dns.String());
      (*pc)->Close();
      co_return buf.size() >= query.size() + 16 &&
          std::equal(interop_test::kAnswerIP.begin(), interop_test::kAnswerIP.end(), buf.end() - 4);
    }
    (*pc)->Close();
    co_return false;
  };
  EXPECT_TRUE(Run(query_once()));
}

TEST_F(WireGuardInterop, OwnResolverAsksTheServerBehindThePeer) {
  PlainNameServersForTest plain_name_servers;
  auto o = Entry(our_private_, wgc::PublicKey(peer_private_));
  o.RemoteDnsResolve = true;
  o.Dns = {nt::WireGuardPeer::kTunnelV4};
  auto proxy = Make(o);
  ASSERT_TRUE(proxy);
  auto by_name = [&]() -> conn::Task<Result<std::vector<uint8_t>>> {
    auto m = std::make_shared<constant::Metadata>();
    m->NetWork = constant::TCP;
    m->Host = nt::WireGuardPeer::kWebName;
    m->DstPort = 80;
    auto c = co_await proxy->DialContext(context::Context::Background(), m);
    if (!c) co_return c.error();
    // Only nginx behind the peer listens there: the name was resolved to its address.
    const std::string remote = (*c)->RemoteAddr().String();
    (*c)->Close();
    co_return std::vector<uint8_t>(remote.begin(), remote.end());
  };
  auto got = Run(by_name());
  ASSERT_TRUE(got) << got.error().text() << "\n" << peer_->DnsLog();
  const std::string remote(got->begin(), got->end());
  EXPECT_TRUE(remote == "198.51.100.1:80" || remote == "[2001:db8:77::1]:80") << remote;
  EXPECT_NE(peer_->DnsLog().find("web.wg.test"), std::string::npos);
}

TEST_F(WireGuardInterop, TwoPeersAreReachedByTheirAllowedIPs) {
  const wgc::Key second_private = wgc::NewPrivateKey();
  nt::WireGuardPeer second({.private_key = Base64(second_private),
                            .client_public_key = Base64(wgc::PublicKey(our_private_)),
                            .www = dir_.Path(),
                            .tunnel_v4 = "203.0.113.1",
                            .tunnel_v6 = "2001:db8:78::1"});
  auto o = Entry(our_private_, wgc::PublicKey(peer_private_));
  o.Peers = {WireGuardPeerOption{peer_->Address(),
                                 nt::WireGuardPeer::kPort,
                                 Base64(wgc::PublicKey(peer_private_)),
                                 "",
                                 {},
                                 {"198.51.100.0/24", "2001:db8:77::/64"}},
             WireGuardPeerOption{second.Address(),
                                 nt::WireGuardPeer::kPort,
                                 Base64(wgc::PublicKey(second_private)),
                                 "",
                                 {},
                                 {"203.0.113.0/24", "2001:db8:78::/64"}}};
  auto proxy = Make(o);
  ASSERT_TRUE(proxy);
  for (const char* ip : {"198.51.100.1", "203.0.113.1", "2001:db8:78::1"}) {
    auto got = Run(Download(proxy, ip));
    ASSERT_TRUE(got) << ip << ": " << got.error().text();
    EXPECT_TRUE(*got == file_) << ip;
  }
  for (const nt::WireGuardPeer* p : {peer_.get(), &second}) {
    const std::string handshakes = p->Wg("show " + p->Device() + " latest-handshakes");
    EXPECT_EQ(handshakes.find("\t0\n"), std::string::npos) << handshakes;
  }
}

// The stack moves the direction itself from the tunnel's strand, into a socket of another
// thread: the body arrives whole, twice over one line, and the copy ends at the peer's end.
TEST_F(WireGuardInterop, CopyIntoALocalSocketCarriesDownloadsWhole) {
  auto proxy = Make(Entry(our_private_, wgc::PublicKey(peer_private_)));
  ASSERT_TRUE(proxy);
  for (int i = 0; i < 2; ++i) {
    auto got = Run(RelayedDownload(proxy, "198.51.100.1"));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(*got == file_) << got->size() << " bytes";
  }
}

TEST_F(WireGuardInterop, DownloadAcrossThreeRekeysArrivesWhole) {
  log::SetLevel(log::DEBUG);
  LogLines lines;
  auto proxy = Make(Entry(our_private_, wgc::PublicKey(peer_private_)));
  ASSERT_TRUE(proxy);
  wgc::TimerSettings quick;
  quick.rekey_after_time = std::chrono::seconds(1);
  quick.reject_after_time = std::chrono::seconds(3);
  quick.rekey_timeout = std::chrono::seconds(1);
  quick.keepalive_timeout = std::chrono::seconds(1);
  quick.rekey_attempt_time = std::chrono::seconds(10);
  proxy->SetTimersForTest(quick);
  // The peer's record of the last handshake (seconds since the epoch) before and after.
  const auto latest_handshake = [this] {
    const std::string shown = peer_->Wg("show " + peer_->Device() + " latest-handshakes");
    const size_t tab = shown.find('\t');
    return tab == std::string::npos ? 0 : std::stoll(shown.substr(tab + 1));
  };
  auto first = Run(Download(proxy, "198.51.100.1"));
  ASSERT_TRUE(first) << first.error().text();
  const long long before = latest_handshake();
  EXPECT_GT(before, 0);
  // 400 kB at 50 kB/s: about eight seconds, which nginx sends in bursts about a second apart;
  // keys are renewed after a second by the sender and a second before they are refused by the
  // receiver, so at the next burst.
  auto got = Run(Download(proxy, "198.51.100.1", "/slow/file"));
  log::SetLevel(log::INFO);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(*got == file_);
  size_t handshakes = 0;
  for (const auto& line : lines.All())
    handshakes += line.find("[WG](wg1) handshake completed") != std::string::npos;
  EXPECT_GE(handshakes, 4u);
  EXPECT_GT(latest_handshake(), before);
}

TEST_F(WireGuardInterop, WrongPeerKeyTimesOutWithOneErrorLine) {
  LogLines lines;
  auto proxy = Make(Entry(our_private_, wgc::PublicKey(wgc::NewPrivateKey())));
  ASSERT_TRUE(proxy);
  auto dial = [&]() -> conn::Task<Result<constant::ConnPtr>> {
    auto [ctx, cancel] =
        context::Context::WithDeadline(context::Context::Background(), io_.get_executor(),
                                       conn::Clock::now() + std::chrono::seconds(7));
    auto r = co_await proxy->DialContext(ctx, To("198.51.100.1", 80));
    cancel();
    co_return r;
  };
  auto dialed = Run(dial());
  ASSERT_FALSE(dialed);
  size_t count = 0;
  for (const auto& line : lines.All()) {
    if (line.find("no handshake answer") == std::string::npos) continue;
    ++count;
    EXPECT_EQ(line, "[WG](wg1) no handshake answer from " + peer_->Address() +
                        ":51820 in 5 s: check keys and endpoint");
  }
  EXPECT_EQ(count, 1u);
}

TEST_F(WireGuardInterop, KeyOfWrongSizeFailsEveryUse) {
  auto proxy = Make(Entry(std::span(our_private_).first(31), wgc::PublicKey(peer_private_)));
  ASSERT_TRUE(proxy);
  for (int use = 0; use < 2; ++use) {
    auto dialed = Run(proxy->DialContext(context::Context::Background(), To("198.51.100.1", 80)));
    ASSERT_FALSE(dialed);
    EXPECT_EQ(dialed.error().text(),
              "setup wireguard: invalid private_key: 62 hex digits, want 64");
  }
}

TEST_F(WireGuardInterop, WorkersSealADownloadWhole) {
  auto o = Entry(our_private_, wgc::PublicKey(peer_private_));
  o.Workers = 4;
  auto proxy = Make(o);
  ASSERT_TRUE(proxy);
  // Our side seals the request and the acknowledgements: many small batches.
  for (const char* ip : {"198.51.100.1", "2001:db8:77::1"}) {
    auto got = Run(Download(proxy, ip));
    ASSERT_TRUE(got) << ip << ": " << got.error().text();
    EXPECT_TRUE(*got == file_) << ip;
  }
}

TEST_F(WireGuardInterop, EmptyAmneziaOptionTalksToWireguardGo) {
  auto o = Entry(our_private_, wgc::PublicKey(peer_private_));
  o.AmneziaWG = AmneziaWGOption{};
  auto proxy = Make(o);
  ASSERT_TRUE(proxy);
  auto got = Run(Download(proxy, "198.51.100.1"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(*got == file_);
}

// The peer is this engine on a TUN device in the peer's namespace (wireguard-go reads all four
// type bytes and speaks no AmneziaWG).
class WireGuardResponderInterop : public WireGuardInterop {
 protected:
  WireGuardResponderInterop() { tun_only_ = true; }

  testing::WireGuardResponder::Options ResponderOptions() const {
    return {.private_key_hex = Hex(peer_private_),
            .client_public_key_hex = Hex(wgc::PublicKey(our_private_))};
  }
};

constexpr const char* kResponderDisguise =
    "jc=3\njmin=20\njmax=90\ns1=15\ns2=40\ns3=9\ns4=6\nh1=1000-1999\nh2=2000-2999\n"
    "h3=3000\nh4=4000-4999\ni1=<b 0xc0ffee><r 12><t><c>\n";

AmneziaWGOption ClientDisguise() {
  return {.JC = 3,
          .JMin = 20,
          .JMax = 90,
          .S1 = 15,
          .S2 = 40,
          .S3 = 9,
          .S4 = 6,
          .H1 = "1000-1999",
          .H2 = "2000-2999",
          .H3 = "3000",
          .H4 = "4000-4999",
          .I1 = "<b 0xc0ffee><r 12><t><c>"};
}

uint32_t LittleEndianAt(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
         uint32_t(d[at + 3]) << 24;
}

TEST_F(WireGuardResponderInterop, DisguisedTunnelCarriesDownloadsEvenUnderCookies) {
  auto options = ResponderOptions();
  options.interface_lines = kResponderDisguise;
  options.zero_reserved = false;
  // Every first initiation is answered with a cookie reply: the retry with mac2 gets through.
  options.handshakes_before_cookies = 0;
  testing::WireGuardResponder responder(*peer_, options);
  auto o = Entry(our_private_, wgc::PublicKey(peer_private_));
  o.AmneziaWG = ClientDisguise();
  auto proxy = Make(o);
  ASSERT_TRUE(proxy);
  for (const char* ip : {"198.51.100.1", "2001:db8:77::1"}) {
    auto got = Run(Download(proxy, ip));
    ASSERT_TRUE(got) << ip << ": " << got.error().text();
    EXPECT_TRUE(*got == file_) << ip;
  }
  size_t signatures = 0, junk = 0, initiations = 0, transports = 0, plain = 0;
  for (const auto& d : responder.Received()) {
    if (d.size() == 3 + 12 + 4 + 4 && d[0] == 0xc0 && d[1] == 0xff && d[2] == 0xee)
      ++signatures;
    else if (d.size() == 15 + 148 && LittleEndianAt(d, 15) >= 1000 && LittleEndianAt(d, 15) <= 1999)
      ++initiations;
    else if (d.size() >= 6 + 32 && LittleEndianAt(d, 6) >= 4000 && LittleEndianAt(d, 6) <= 4999)
      ++transports;
    else if (d.size() >= 20 && d.size() <= 90)
      ++junk;
    if (d.size() > 3 && d[0] >= 1 && d[0] <= 4 && d[1] == 0 && d[2] == 0 && d[3] == 0) ++plain;
  }
  EXPECT_GE(initiations, 2u);  // the first drew the cookie reply
  EXPECT_EQ(signatures, initiations);
  EXPECT_EQ(junk, 3 * initiations);
  // Ours are mostly the acknowledgements of the two downloads, one per batch of packets that
  // came out of the tunnel (a few dozen).
  EXPECT_GT(transports, 10u);
  EXPECT_EQ(plain, 0u);
}

TEST_F(WireGuardResponderInterop, ResponderWithAnotherH1DropsEverything) {
  auto options = ResponderOptions();
  options.interface_lines = std::string(kResponderDisguise) + "h1=5000000\n";
  options.zero_reserved = false;
  testing::WireGuardResponder responder(*peer_, options);
  auto o = Entry(our_private_, wgc::PublicKey(peer_private_));
  o.AmneziaWG = ClientDisguise();
  auto proxy = Make(o);
  ASSERT_TRUE(proxy);
  auto dial = [&]() -> conn::Task<Result<constant::ConnPtr>> {
    auto [ctx, cancel] =
        context::Context::WithDeadline(context::Context::Background(), io_.get_executor(),
                                       conn::Clock::now() + std::chrono::seconds(3));
    auto r = co_await proxy->DialContext(ctx, To("198.51.100.1", 80));
    cancel();
    co_return r;
  };
  EXPECT_FALSE(Run(dial()));
  EXPECT_FALSE(responder.Received().empty());
  EXPECT_EQ(responder.Sent(), 0u);
}

TEST_F(WireGuardResponderInterop, ReservedBytesTravelOnEveryMessage) {
  testing::WireGuardResponder responder(*peer_, ResponderOptions());
  auto o = Entry(our_private_, wgc::PublicKey(peer_private_));
  o.Peer.Reserved = {1, 2, 3};
  auto proxy = Make(o);
  ASSERT_TRUE(proxy);
  auto got = Run(Download(proxy, "198.51.100.1"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(*got == file_);
  const auto received = responder.Received();
  ASSERT_FALSE(received.empty());
  for (const auto& d : received)
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 1, d.begin() + 4), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace tarsel::adapter::outbound
