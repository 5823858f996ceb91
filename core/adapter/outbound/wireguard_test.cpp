// The WireGuard entry's checks, its "set" texts and the "ip-stack" option, as tables.
#include "adapter/outbound/wireguard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <thread>

#include "common/net/conn/udp_conn.h"
#include "component/resolver/resolver.h"
#include "context/cancel/context.h"
#include "log/log.h"

namespace tarsel::adapter::outbound {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;

// 32 bytes of 0x01 and of 0x02 in standard base64.
const std::string kKey1 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
const std::string kKey2 = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";

std::string Hex(uint8_t byte) {
  static const char* digits = "0123456789abcdef";
  std::string one{digits[byte >> 4], digits[byte & 15]};
  std::string out;
  for (int i = 0; i < 32; ++i)
    out += one;
  return out;
}

WireGuardOption Entry() {
  WireGuardOption o;
  o.Name = "wg1";
  o.Ip = "10.0.0.2";
  o.PrivateKey = kKey1;
  o.Peer.Server = "192.0.2.2";
  o.Peer.Port = 51820;
  o.Peer.PublicKey = kKey2;
  return o;
}

TEST(WireGuardOption, ConstructionFailuresHaveTheirTexts) {
  struct Case {
    const char* what;
    std::function<void(WireGuardOption&)> change;
    std::string error;
  } cases[] = {
      {"two reserved bytes",
       [](auto& o) {
         o.Peer.Reserved = {1, 2};
       },
       "invalid reserved value, required 3 bytes, got 2"},
      {"no address", [](auto& o) { o.Ip.clear(); }, "missing local address"},
      {"bad ip", [](auto& o) { o.Ip = "10.0.0.300"; },
       "ip address parse error: netip.ParsePrefix(\"10.0.0.300/32\"): invalid prefix"},
      {"bad ipv6", [](auto& o) { o.Ipv6 = "fd00::1/129"; },
       "ipv6 address parse error: netip.ParsePrefix(\"fd00::1/129\"): invalid prefix"},
      {"private key", [](auto& o) { o.PrivateKey = "not base64!"; }, "decode private key: "},
      {"peer key", [](auto& o) { o.Peer.PublicKey = "%%%"; }, "decode peer public key: "},
      {"psk", [](auto& o) { o.Peer.PreSharedKey = "%%%"; }, "decode pre shared key: "},
      {"peers key",
       [](auto& o) {
         o.Peers = {WireGuardPeerOption{"a", 1, kKey2, "", {}, {"0.0.0.0/0"}},
                    WireGuardPeerOption{"b", 1, "%", "", {}, {"::/0"}}};
       },
       "decode public key for peer 1: "},
      {"peers psk",
       [](auto& o) {
         o.Peers = {WireGuardPeerOption{"a", 1, kKey2, "%", {}, {"0.0.0.0/0"}}};
       },
       "decode pre shared key for peer 0: "},
      {"peers allowed ips",
       [](auto& o) {
         o.Peers = {WireGuardPeerOption{"a", 1, kKey2, "", {}, {}}};
       },
       "missing allowed_ips for peer 0"},
      {"peers reserved",
       [](auto& o) {
         o.Peers = {WireGuardPeerOption{"a", 1, kKey2, "", {1}, {"0.0.0.0/0"}}};
       },
       "invalid reserved value for peer 0, required 3 bytes, got 1"},
      {"stack mode", [](auto& o) { o.IPStack.Mode = "lwip"; },
       "invalid IP stack mode \"lwip\"; expected auto, gvisor, or mips"},
      {"controller", [](auto& o) { o.IPStack.CongestionController = "bbr2"; },
       "invalid IP stack congestion controller \"bbr2\"; expected cubic, reno, bbr, or bbr3"},
      {"mtu", [](auto& o) { o.MTU = 67; }, "create WireGuard stack: invalid MTU: 67"},
      {"mtu under IPv6's least on the compact stack",
       [](auto& o) {
         o.Ipv6 = "fd00::2/128";
         o.MTU = 1279;
         o.IPStack.Mode = "MIPS";
       },
       "create WireGuard stack: MTU 1279 is below 1280, the least IPv6 allows"},
      {"header protection key",
       [](auto& o) {
         o.AmneziaWG = AmneziaWGOption{};
         o.AmneziaWG->HeaderProtectionKey = "%%%";
       },
       "decode header protection key: "},
  };
  for (const auto& c : cases) {
    WireGuardOption o = Entry();
    c.change(o);
    auto built = NewWireGuard(o);
    ASSERT_FALSE(built) << c.what;
    const std::string text = built.error().text();
    if (c.error.back() == ' ')
      EXPECT_EQ(text.substr(0, c.error.size()), c.error) << c.what;
    else
      EXPECT_EQ(text, c.error) << c.what;
    // No key material in any error.
    EXPECT_EQ(text.find("AQEBAQEB"), std::string::npos);
  }
}

TEST(WireGuardOption, StackOptionIsNormalisedCaseInsensitively) {
  struct Case {
    std::string mode, controller, want_mode, want_controller;
  } cases[] = {
      {"", "", "auto", ""},
      {"GVisor", "BBR3", "gvisor", "bbr3"},
      {"MIPS", "", "mips", ""},
      {"gvisor", "bbr", "gvisor", "bbr"},
  };
  for (const auto& c : cases) {
    IPStackOption o{c.mode, c.controller};
    o.normalize();
    EXPECT_EQ(o.Mode, c.want_mode);
    EXPECT_EQ(o.CongestionController, c.want_controller);
    EXPECT_FALSE(o.validate()) << c.mode;
  }
}

// Only the compact stack follows the controller, probes idle connections and checks the MTU
// against IPv6.
TEST(WireGuardOption, StackOptionChoosesControllerAndMtuCheck) {
  using netstack::CongestionControl;
  struct Case {
    std::string mode, controller;
    CongestionControl congestion;
    bool refuses_1279_with_ipv6;
  } cases[] = {
      {"auto", "reno", CongestionControl::kCubic, false},
      {"gvisor", "reno", CongestionControl::kCubic, false},
      {"mips", "", CongestionControl::kCubic, true},
      {"mips", "reno", CongestionControl::kNewReno, true},
      {"mips", "cubic", CongestionControl::kCubic, true},
      {"mips", "bbr", CongestionControl::kBbr, true},
      {"mips", "bbr3", CongestionControl::kBbr3, true},
      {"gvisor", "bbr", CongestionControl::kCubic, false},
      {"auto", "bbr3", CongestionControl::kCubic, false},
  };
  for (const auto& c : cases) {
    const IPStackOption o{c.mode, c.controller};
    EXPECT_EQ(o.StackCongestion(), c.congestion) << c.mode << " " << c.controller;
    EXPECT_EQ(static_cast<bool>(o.CheckMtu(1279, true)), c.refuses_1279_with_ipv6) << c.mode;
    EXPECT_FALSE(o.CheckMtu(1279, false)) << c.mode;
    EXPECT_FALSE(o.CheckMtu(1280, true)) << c.mode;
    EXPECT_EQ(o.StackKeepAlive().idle.count(), c.mode == "mips" ? 15000 : 0) << c.mode;
  }
}

// The option as NewWireGuard leaves it: keys in hex.
WireGuardOption Hexed() {
  WireGuardOption o = Entry();
  o.PrivateKey = Hex(1);
  o.Peer.PublicKey = Hex(2);
  return o;
}

TEST(WireGuardOption, SetTextsForTheirEdgeCases) {
  const udp::endpoint v4(make_address("192.0.2.2"), 51820);
  const udp::endpoint v6(make_address("2001:db8::2"), 51820);
  const std::string priv = "private_key=" + Hex(1) + "\n";
  struct Case {
    const char* what;
    std::function<void(WireGuardOption&)> change;
    std::vector<udp::endpoint> resolved;
    WireGuardServerAddrMap previous;
    bool update, has_v4, has_v6;
    std::string want;
  } cases[] = {
      {"bare IPv4 address",
       [](auto&) {},
       {v4},
       {},
       false,
       true,
       false,
       priv + "public_key=" + Hex(2) + "\nendpoint=192.0.2.2:51820\nallowed_ip=0.0.0.0/0\n"},
      {"both families, psk and keep-alive",
       [](auto& o) {
         o.Peer.PreSharedKey = Hex(3);
         o.PersistentKeepalive = 25;
       },
       {v6},
       {},
       false,
       true,
       true,
       priv + "public_key=" + Hex(2) + "\nendpoint=[2001:db8::2]:51820\npreshared_key=" + Hex(3) +
           "\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\npersistent_keepalive_interval=25\n"},
      {"update, address moved",
       [](auto&) {},
       {v6},
       {{"192.0.2.2:51820", v4}},
       true,
       true,
       false,
       "public_key=" + Hex(2) + "\nupdate_only=true\nendpoint=[2001:db8::2]:51820\n"},
      {"update, nothing moved",
       [](auto&) {},
       {v4},
       {{"192.0.2.2:51820", v4}},
       true,
       true,
       false,
       ""},
      {"two peers with allowed IPs",
       [](auto& o) {
         o.Peers = {WireGuardPeerOption{"a.test", 1, Hex(2), "", {}, {"10.1.0.0/16"}},
                    WireGuardPeerOption{"b.test", 2, Hex(3), Hex(1), {}, {"10.2.0.0/16", "::/0"}}};
       },
       {v4, v6},
       {},
       false,
       true,
       false,
       priv + "public_key=" + Hex(2) + "\nendpoint=192.0.2.2:51820\nallowed_ip=10.1.0.0/16\n" +
           "public_key=" + Hex(3) + "\nendpoint=[2001:db8::2]:51820\npreshared_key=" + Hex(1) +
           "\nallowed_ip=10.2.0.0/16\nallowed_ip=::/0\n"},
      {"two peers, update skips the unmoved one",
       [](auto& o) {
         o.Peers = {WireGuardPeerOption{"a.test", 1, Hex(2), "", {}, {"10.1.0.0/16"}},
                    WireGuardPeerOption{"b.test", 2, Hex(3), "", {}, {"10.2.0.0/16"}}};
       },
       {v4, v6},
       {{"a.test:1", v4}, {"b.test:2", v4}},
       true,
       true,
       false,
       "public_key=" + Hex(3) + "\nupdate_only=true\nendpoint=[2001:db8::2]:51820\n"},
      {"AmneziaWG lines in order; 0, empty and the version give none",
       [](auto& o) {
         AmneziaWGOption a;
         a.Version = 2;
         a.JC = 0;
         a.JMin = 40;
         a.JMax = 70;
         a.S1 = 15;
         a.S4 = 4;
         a.H1 = "100-200";
         a.H4 = "7";
         a.I1 = "<b 0xc0ffee><r 4>";
         a.J2 = "<t>";
         a.Itime = 120;
         a.HeaderProtectionKey = Hex(4);
         a.MaxHandshakeAttempts = "3";
         a.RandomTrailers = true;
         a.DisableCookies = true;
         o.AmneziaWG = a;
       },
       {v4},
       {},
       false,
       true,
       false,
       priv +
           "jmin=40\njmax=70\ns1=15\ns4=4\nh1=100-200\nh4=7\ni1=<b 0xc0ffee><r 4>\nj2=<t>\n"
           "itime=120\nheader_protection_key=" +
           Hex(4) +
           "\nmax_handshake_attempts=3\nrandom_trailers=1\ndisable_cookies=1\npublic_key=" +
           Hex(2) + "\nendpoint=192.0.2.2:51820\nallowed_ip=0.0.0.0/0\n"},
      {"AmneziaWG lines are not repeated by an update",
       [](auto& o) {
         o.AmneziaWG = AmneziaWGOption{};
         o.AmneziaWG->JC = 3;
       },
       {v6},
       {},
       true,
       true,
       false,
       "public_key=" + Hex(2) + "\nupdate_only=true\nendpoint=[2001:db8::2]:51820\n"},
  };
  for (const auto& c : cases) {
    WireGuardOption o = Hexed();
    c.change(o);
    const std::string text =
        WireGuardIpcText(o, c.resolved, c.previous, c.update, c.has_v4, c.has_v6);
    EXPECT_EQ(text, c.want) << c.what;
    for (const char* never : {"listen_port", "replace_peers", "replace_allowed_ips"})
      EXPECT_EQ(text.find(never), std::string::npos);
  }
}

TEST(WireGuardOption, AdapterReportsItsKind) {
  auto built = NewWireGuard(Entry());
  ASSERT_TRUE(built) << built.error().text();
  EXPECT_EQ((*built)->Type(), constant::AdapterType::WireGuard);
  EXPECT_EQ((*built)->Addr(), "192.0.2.2:51820");
  EXPECT_TRUE((*built)->IsL3Protocol(constant::Metadata{}));
  EXPECT_FALSE((*built)->ProxyInfo().SMUX);
}

}  // namespace
}  // namespace tarsel::adapter::outbound

namespace tarsel::adapter::outbound {
namespace {

// The peer is a plain UDP socket of the test: what the adapter sends is read raw.
TEST(WireGuardOption, ReservedBytesAreOnTheWire) {
  const int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(peer, reinterpret_cast<sockaddr*>(&addr), &len);

  // Before the adapter: its tunnel holds a strand of this context until it goes.
  boost::asio::io_context io;
  WireGuardOption o = Entry();
  o.Peer.Server = "127.0.0.1";
  o.Peer.Port = ntohs(addr.sin_port);
  o.Peer.Reserved = {1, 2, 3};
  auto built = NewWireGuard(o);
  ASSERT_TRUE(built) << built.error().text();
  std::shared_ptr<WireGuard> proxy = *built;

  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto dial = [&]() -> common::net::conn::Task<void> {
    auto [ctx, cancel] =
        context::Context::WithDeadline(context::Context::Background(), io.get_executor(),
                                       common::net::conn::Clock::now() + std::chrono::seconds(1));
    auto m = std::make_shared<constant::Metadata>();
    m->DstIP = make_address("10.0.0.1");
    m->DstPort = 80;
    auto c = co_await proxy->DialContext(ctx, m);
    EXPECT_FALSE(c);  // nobody answers
    cancel();
  };
  boost::asio::co_spawn(io, dial(), boost::asio::detached);

  timeval wait{3, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  uint8_t buf[256];
  const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
  EXPECT_EQ(n, 148);
  if (n == 148) {
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(buf[2], 2);
    EXPECT_EQ(buf[3], 3);
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  proxy->Close();
  work.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  io.stop();
  runner.join();
  ::close(peer);
}

// Opens real UDP sockets and counts them.
class CountingDialer final : public constant::Dialer {
 public:
  explicit CountingDialer(boost::asio::io_context& io) : io_(io) {}
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> DialContext(context::ContextPtr,
                                                                          std::string,
                                                                          std::string) override {
    co_return Error::New("streams are not dialled here");
  }
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> ListenPacket(
      context::ContextPtr, std::string, std::string, common::net::conn::Addr) override {
    ++opened;
    udp::socket socket(io_, udp::endpoint(udp::v4(), 0));
    co_return common::net::conn::PacketConnPtr(
        std::make_shared<common::net::conn::UdpConn>(std::move(socket)));
  }
  std::atomic<int> opened{0};

 private:
  boost::asio::io_context& io_;
};

// A started tunnel is not started again: a second Start opens no second socket (whose pumps
// would read the stack beside the first). A dial or datagram towards a family the tunnel has no
// address of fails at once, before any handshake.
TEST(WireGuardTunnel, StartsOnceAndRefusesAFamilyWithoutAddressAtOnce) {
  namespace nc = common::net::conn;
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto dialer = std::make_shared<CountingDialer>(io);
  WireGuardTunnelConfig config;
  config.name = "wg1";
  config.local_addresses = {make_address("10.0.0.2")};
  config.dialer = dialer;
  auto tunnel = WireGuardTunnel::Create(io.get_executor(), config);
  ASSERT_TRUE(tunnel) << tunnel.error().text();
  struct Outcome {
    Error first_start, second_start, dial, send;
    std::chrono::steady_clock::duration dial_took{};
  };
  std::promise<Outcome> done;
  auto steps = [&]() -> nc::Task<void> {
    Outcome o;
    auto ctx = context::Context::Background();
    o.first_start = co_await (*tunnel)->Start(ctx);
    o.second_start = co_await (*tunnel)->Start(ctx);
    const auto before = std::chrono::steady_clock::now();
    auto dialed = co_await (*tunnel)->DialTcp(ctx, make_address("2001:db8::1"), 80);
    o.dial_took = std::chrono::steady_clock::now() - before;
    o.dial = dialed ? Error::New("connected") : dialed.error();
    auto socket = co_await (*tunnel)->ListenUdp();
    if (socket) {
      const uint8_t query[] = {1, 2, 3};
      o.send =
          (co_await (*socket)->WriteTo(query, nc::Addr::Udp(make_address("2001:db8::1"), 53))).err;
      (*socket)->Close();
    } else {
      o.send = socket.error();
    }
    done.set_value(std::move(o));
  };
  boost::asio::co_spawn(io, steps(), boost::asio::detached);
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Outcome o = future.get();
  EXPECT_FALSE(o.first_start) << o.first_start.text();
  EXPECT_FALSE(o.second_start) << o.second_start.text();
  EXPECT_EQ(dialer->opened, 1);
  EXPECT_EQ(o.dial ? o.dial.text() : "", "no tunnel address of the IPv6 family");
  EXPECT_LT(o.dial_took, std::chrono::milliseconds(500));
  EXPECT_EQ(o.send ? o.send.text() : "", "no tunnel address of the IPv6 family");
  (*tunnel)->Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  work.reset();
  io.stop();
  runner.join();
}

// The peer is a plain UDP socket of the test: what the adapter sends is read raw, up to the
// first handshake initiation.
class RawPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(peer_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(peer_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(peer_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    timeval wait{3, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    runner_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    work_.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    io_.stop();
    runner_.join();
    ::close(peer_);
  }

  WireGuardOption ToPeer() const {
    WireGuardOption o = Entry();
    o.Peer.Server = "127.0.0.1";
    o.Peer.Port = port_;
    return o;
  }

  // Dials through the adapter for `limit`: nobody answers, so the dial fails with its error.
  Error Dial(const std::shared_ptr<WireGuard>& proxy, std::chrono::milliseconds limit) {
    std::promise<Error> done;
    auto dial = [&]() -> common::net::conn::Task<void> {
      auto [ctx, cancel] =
          context::Context::WithDeadline(context::Context::Background(), io_.get_executor(),
                                         common::net::conn::Clock::now() + limit);
      auto m = std::make_shared<constant::Metadata>();
      m->DstIP = make_address("10.0.0.1");
      m->DstPort = 80;
      auto c = co_await proxy->DialContext(ctx, m);
      cancel();
      done.set_value(c ? Error::New("connected") : c.error());
    };
    boost::asio::co_spawn(io_, dial(), boost::asio::detached);
    return done.get_future().get();
  }

  // The datagrams up to and including the first one of `size` bytes (at most 10).
  std::vector<std::vector<uint8_t>> ReadUpTo(size_t size) {
    std::vector<std::vector<uint8_t>> out;
    uint8_t buf[2048];
    while (out.size() < 10) {
      const ssize_t n = ::recv(peer_, buf, sizeof buf, 0);
      if (n < 0) break;
      out.emplace_back(buf, buf + n);
      if (static_cast<size_t>(n) == size) break;
    }
    return out;
  }

  // Before the adapters: their tunnels hold a strand of this context until they go.
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  std::thread runner_;
  int peer_ = -1;
  uint16_t port_ = 0;
};

// AmneziaWG: the signature and junk datagrams come first, then the padded initiation whose
// header is not overwritten with the reserved bytes.
TEST_F(RawPeer, AmneziaDisguiseIsOnTheWireInsteadOfReservedBytes) {
  using Bytes = std::vector<uint8_t>;
  WireGuardOption o = ToPeer();
  o.Peer.Reserved = {1, 2, 3};
  o.AmneziaWG = AmneziaWGOption{
      .JC = 2, .JMin = 10, .JMax = 10, .S1 = 8, .H1 = "16909060", .I1 = "<b 0x0a0b><c>"};
  auto built = NewWireGuard(o);
  ASSERT_TRUE(built) << built.error().text();
  std::shared_ptr<WireGuard> proxy = *built;
  auto dial =
      std::async(std::launch::async, [&] { return Dial(proxy, std::chrono::milliseconds(1000)); });
  const auto got = ReadUpTo(8 + 148);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (Bytes{0x0a, 0x0b, 0, 0, 0, 1}));
  EXPECT_EQ(got[1].size(), 10u);
  EXPECT_EQ(got[2].size(), 10u);
  ASSERT_EQ(got[3].size(), 8u + 148);
  EXPECT_EQ(Bytes(got[3].begin() + 8, got[3].begin() + 12), (Bytes{4, 3, 2, 1}));
  EXPECT_TRUE(dial.get());
  proxy->Close();
}

// Every configuration warns once of "itime" (read, not applied): eight first dials at once
// configure the engine once between them.
TEST_F(RawPeer, ConcurrentFirstDialsConfigureTheEngineOnce) {
  auto events = log::Subscribe();
  WireGuardOption o = ToPeer();
  o.AmneziaWG = AmneziaWGOption{.Itime = 60};
  auto built = NewWireGuard(o);
  ASSERT_TRUE(built) << built.error().text();
  std::shared_ptr<WireGuard> proxy = *built;
  std::vector<std::future<Error>> dials;
  for (int i = 0; i < 8; ++i)
    dials.push_back(std::async(std::launch::async,
                               [&] { return Dial(proxy, std::chrono::milliseconds(800)); }));
  for (auto& dial : dials)
    EXPECT_TRUE(dial.get());  // nobody answers
  size_t configured = 0;
  while (auto event = events->ReceiveFor(std::chrono::milliseconds(300)))
    configured += event->Payload.find("itime is not supported") != std::string::npos;
  log::UnSubscribe(events);
  EXPECT_EQ(configured, 1u);
  proxy->Close();
}

// Answers every name with one address of each family.
class DualStackResolver final : public component::resolver::Resolver {
 public:
  using Addresses = component::resolver::Addresses;
  void ClearCache() override {}
  boost::asio::awaitable<Result<component::dns::message::Message>> ExchangeContext(
      component::dns::message::Message) override {
    co_return Error::New("not asked here");
  }
  bool Invalid() const override { return true; }  // usable
  boost::asio::awaitable<Result<Addresses>> LookupIP(std::string) override {
    co_return Addresses{make_address("10.0.0.1"), make_address("fd00::1")};
  }
  boost::asio::awaitable<Result<Addresses>> LookupIPv4(std::string) override {
    co_return Addresses{make_address("10.0.0.1")};
  }
  boost::asio::awaitable<Result<Addresses>> LookupIPv6(std::string) override {
    co_return Addresses{make_address("fd00::1")};
  }
  void ResetConnection() override {}
  boost::asio::awaitable<Result<std::string>> ResolveECH(std::string) override {
    co_return std::string();
  }
};

// A name with an address of each family, on a line with only an IPv4 tunnel address that
// prefers IPv6: the IPv4 address is dialled (its handshake reaches the peer) instead of the
// dial failing for want of an IPv6 tunnel address.
TEST_F(RawPeer, ANameIsResolvedToTheFamilyOfTheTunnelAddress) {
  const bool ipv6_was_off = component::resolver::DisableIPv6.exchange(false);
  auto previous =
      component::resolver::DefaultResolver.exchange(std::make_shared<DualStackResolver>());
  WireGuardOption o = ToPeer();
  o.Basic.IPVersion = constant::IPv6Prefer;
  auto built = NewWireGuard(o);
  ASSERT_TRUE(built) << built.error().text();
  std::shared_ptr<WireGuard> proxy = *built;
  std::promise<Error> done;
  auto dial = [&]() -> common::net::conn::Task<void> {
    auto [ctx, cancel] =
        context::Context::WithDeadline(context::Context::Background(), io_.get_executor(),
                                       common::net::conn::Clock::now() + std::chrono::seconds(1));
    auto m = std::make_shared<constant::Metadata>();
    m->Host = "dual.test";
    m->DstPort = 80;
    auto c = co_await proxy->DialContext(ctx, m);
    cancel();
    done.set_value(c ? Error::New("connected") : c.error());
  };
  boost::asio::co_spawn(io_, dial(), boost::asio::detached);
  const auto got = ReadUpTo(148);
  const Error err = done.get_future().get();
  component::resolver::DefaultResolver = previous;
  component::resolver::DisableIPv6 = ipv6_was_off;
  EXPECT_NE(err ? err.text() : "", "no tunnel address of the IPv6 family");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().size(), 148u);
  proxy->Close();
}

TEST_F(RawPeer, AmneziaSetupErrorsStayForEveryUse) {
  struct Case {
    AmneziaWGOption amnezia;
    std::string error;
  } cases[] = {
      {{.Version = 3, .JC = 4}, "setup wireguard: amnezia-wg version 3 is not supported"},
      {{.H1 = "10-20", .H2 = "20"}, "setup wireguard: h1 and h2 overlap"},
      {{.JMin = 50, .JMax = 40}, "setup wireguard: jmin 50 is larger than jmax 40"},
      {{.S1 = 10, .S2 = 66},
       "setup wireguard: s1 + 56 = s2: initiation and response would have the same size"},
      {{.I2 = "<q>"}, "setup wireguard: invalid i2: unknown tag <q>"},
  };
  for (const auto& c : cases) {
    WireGuardOption o = ToPeer();
    o.AmneziaWG = c.amnezia;
    auto built = NewWireGuard(o);
    ASSERT_TRUE(built) << built.error().text();
    for (int use = 0; use < 2; ++use) {
      const Error err = Dial(*built, std::chrono::milliseconds(500));
      EXPECT_EQ(err ? err.text() : "", c.error);
    }
    (*built)->Close();
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
