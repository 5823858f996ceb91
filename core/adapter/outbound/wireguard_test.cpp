// The WireGuard entry's checks, its "set" texts and the "ip-stack" option, as tables.
#include "adapter/outbound/wireguard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "context/cancel/context.h"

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

}  // namespace
}  // namespace tarsel::adapter::outbound
