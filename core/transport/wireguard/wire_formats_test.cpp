// The message layouts, the replay window, allowed IPs and the "set" text, each as a table.
#include <gtest/gtest.h>

#include "transport/wireguard/allowed_ips.h"
#include "transport/wireguard/messages.h"
#include "transport/wireguard/replay_window.h"
#include "transport/wireguard/set_text.h"
#include "transport/wireguard/tai64n.h"

namespace tarsel::transport::wireguard {
namespace {

std::vector<uint8_t> Datagram(uint8_t type, size_t size, uint8_t reserved = 0) {
  std::vector<uint8_t> d(size, 0xab);
  if (size > 0) d[0] = type;
  for (size_t i = 1; i < 4 && i < size; ++i)
    d[i] = reserved;
  return d;
}

TEST(WireFormats, MessagesAreClassifiedBySizeAndType) {
  struct Case {
    uint8_t type;
    size_t size;
    uint8_t reserved;
    std::optional<MessageType> want;
  } cases[] = {
      {1, 148, 0, kInitiation},  {1, 147, 0, std::nullopt}, {1, 149, 0, std::nullopt},
      {2, 92, 0, kResponse},     {2, 148, 0, std::nullopt}, {3, 64, 0, kCookieReply},
      {3, 65, 0, std::nullopt},  {4, 32, 0, kTransport},    {4, 1500, 0, kTransport},
      {4, 31, 0, std::nullopt},  {1, 148, 1, std::nullopt}, {4, 32, 7, std::nullopt},
      {5, 148, 0, std::nullopt}, {0, 0, 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClassifyMessage(Datagram(c.type, c.size, c.reserved)), c.want)
        << int(c.type) << "/" << c.size << "/" << int(c.reserved);
}

TEST(WireFormats, MessagesRoundTripWithLittleEndianIndices) {
  Initiation i;
  i.sender = 0x04030201;
  i.ephemeral.fill(0x11);
  i.mac2.fill(0x22);
  auto wire = Serialize(i);
  EXPECT_EQ(wire[0], 1);
  EXPECT_EQ(wire[4], 0x01);
  EXPECT_EQ(wire[7], 0x04);
  EXPECT_EQ(wire[147], 0x22);
  auto back = ParseInitiation(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sender, i.sender);
  EXPECT_EQ(back->ephemeral, i.ephemeral);
  EXPECT_EQ(Serialize(*back), wire);

  Response r;
  r.sender = 7;
  r.receiver = 0xdeadbeef;
  auto rw = Serialize(r);
  EXPECT_EQ(rw[8], 0xef);
  EXPECT_EQ(ParseResponse(rw)->receiver, 0xdeadbeefu);

  CookieReply c;
  c.receiver = 9;
  c.nonce.fill(3);
  auto cw = Serialize(c);
  EXPECT_EQ(ParseCookieReply(cw)->nonce, c.nonce);

  std::vector<uint8_t> t(32);
  WriteTransportHeader({0x01020304, 0x0102030405060708ull}, t.data());
  EXPECT_EQ(t[0], 4);
  EXPECT_EQ(t[8], 0x08);
  auto h = ParseTransportHeader(t);
  EXPECT_EQ(h->receiver, 0x01020304u);
  EXPECT_EQ(h->counter, 0x0102030405060708ull);
}

TEST(WireFormats, ReplayWindowFollowsRfc6479) {
  ReplayWindow w;
  struct Step {
    uint64_t counter;
    bool accepted;
  } steps[] = {
      {0, true},
      {0, false},
      {1, true},
      {3, true},
      {2, true},
      {2, false},
      {2000, true},
      {16, true},
      {16, false},
      {15, false},  // 15: too old
      {1985, true},
      {5000, true},
      {3016, true},
      {3015, false},
      {4999, true},
      {kRejectAfterMessages, false},
      {kRejectAfterMessages - 1, true},
      {5001, false},
  };
  for (const auto& s : steps)
    EXPECT_EQ(w.Accept(s.counter), s.accepted) << s.counter;
}

TEST(WireFormats, AllowedIpsTakeTheLongestPrefix) {
  AllowedIps table;
  table.Insert(*ParseIpPrefix("0.0.0.0/0"), 1);
  table.Insert(*ParseIpPrefix("198.51.100.0/24"), 2);
  table.Insert(*ParseIpPrefix("198.51.100.7/32"), 3);
  table.Insert(*ParseIpPrefix("2001:db8:77::/64"), 2);
  struct Case {
    const char* ip;
    std::optional<uint32_t> peer;
  } cases[] = {
      {"198.51.100.1", 2},
      {"198.51.100.7", 3},
      {"203.0.113.9", 1},
      {"2001:db8:77::1", 2},
      {"2001:db8:78::1", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(table.Lookup(boost::asio::ip::make_address(c.ip)), c.peer) << c.ip;
  // A prefix given to another peer moves; removing a peer frees its prefixes.
  table.Insert(*ParseIpPrefix("198.51.100.99/24"), 4);
  EXPECT_EQ(table.Lookup(boost::asio::ip::make_address("198.51.100.1")), 4u);
  table.RemovePeer(4);
  EXPECT_EQ(table.Lookup(boost::asio::ip::make_address("198.51.100.1")), 1u);
  EXPECT_EQ(table.PrefixesOf(2).size(), 1u);
}

TEST(WireFormats, PrefixesParseOnlyWhenWellFormed) {
  struct Case {
    const char* text;
    const char* masked;  // null: refused
  } cases[] = {
      {"10.1.2.3/8", "10.0.0.0"}, {"::1/0", "::"},          {"2001:db8::1/128", "2001:db8::1"},
      {"10.0.0.1", nullptr},      {"10.0.0.1/33", nullptr}, {"::/129", nullptr},
      {"10.0.0.1/-1", nullptr},   {"10.0.0.1/", nullptr},   {"host/8", nullptr},
  };
  for (const auto& c : cases) {
    auto p = ParseIpPrefix(c.text);
    if (!c.masked) {
      EXPECT_FALSE(p) << c.text;
      continue;
    }
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->address.to_string(), c.masked);
  }
}

const std::string kKeyA(64, 'a');
const std::string kKeyB = std::string(62, '0') + "0B";

TEST(WireFormats, SetTextParsesInterfaceAndPeers) {
  auto s = ParseSetText("private_key=" + kKeyA + "\nlisten_port=51820\nreplace_peers=true\n" +
                        "public_key=" + kKeyB + "\nupdate_only=true\npreshared_key=" + kKeyA +
                        "\nendpoint=[2001:db8::2]:51820\npersistent_keepalive_interval=25\n" +
                        "replace_allowed_ips=true\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n" +
                        "public_key=" + kKeyA + "\nremove=true\nendpoint=192.0.2.2:1\n");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ((*s->private_key)[0], 0xaa);
  EXPECT_EQ(s->listen_port, 51820);
  EXPECT_TRUE(s->replace_peers);
  ASSERT_EQ(s->peers.size(), 2u);
  EXPECT_EQ(s->peers[0].public_key[31], 0x0b);
  EXPECT_TRUE(s->peers[0].update_only);
  EXPECT_EQ(s->peers[0].endpoint->port(), 51820);
  EXPECT_TRUE(s->peers[0].endpoint->address().is_v6());
  EXPECT_EQ(s->peers[0].persistent_keepalive, 25);
  EXPECT_EQ(s->peers[0].allowed_ips.size(), 2u);
  EXPECT_TRUE(s->peers[1].remove);
  EXPECT_EQ(s->peers[1].endpoint->address().to_string(), "192.0.2.2");
}

TEST(WireFormats, SetTextErrorsNeverQuoteKeys) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"private_key=" + std::string(62, 'a') + "\n", "invalid private_key: 62 hex digits, want 64"},
      {"private_key=" + std::string(63, 'a') + "z\n", "invalid private_key: not hex"},
      {"public_key=" + kKeyB + "\npreshared_key=" + std::string(66, 'c') + "\n",
       "invalid preshared_key: 66 hex digits, want 64"},
      {"public_key=abc\n", "invalid public_key: 3 hex digits, want 64"},
      {"private_key\n", "line 1: missing \"=\""},
      {"mtu=1400\n", "unknown interface key \"mtu\""},
      {"public_key=" + kKeyB + "\nfoo=1\n", "unknown peer key \"foo\""},
      {"public_key=" + kKeyB + "\nendpoint=example.com:1\n", "invalid endpoint \"example.com:1\""},
      {"public_key=" + kKeyB + "\nendpoint=2001:db8::1:80\n",
       "invalid endpoint \"2001:db8::1:80\""},
      {"public_key=" + kKeyB + "\nallowed_ip=10.0.0.0/40\n", "invalid allowed_ip \"10.0.0.0/40\""},
      {"public_key=" + kKeyB + "\npersistent_keepalive_interval=70000\n",
       "invalid persistent_keepalive_interval \"70000\""},
      {"replace_peers=yes\n", "invalid replace_peers \"yes\""},
      {"public_key=" + kKeyB + "\nprotocol_version=2\n", "invalid protocol_version \"2\""},
  };
  for (const auto& c : cases) {
    auto s = ParseSetText(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().text(), c.error);
  }
}

TEST(WireFormats, Tai64nGrowsWithTimeAndHidesFineTiming) {
  using std::chrono::system_clock;
  const auto t = system_clock::time_point(std::chrono::seconds(1700000000));
  const Tai64n a = MakeTai64n(t);
  EXPECT_EQ(a[0], 0x40);
  EXPECT_EQ(a[7], static_cast<uint8_t>((0x0a + 1700000000ull) & 0xff));
  EXPECT_EQ(MakeTai64n(t + std::chrono::milliseconds(1)), a);  // below the ~16 ms grain
  EXPECT_TRUE(After(MakeTai64n(t + std::chrono::milliseconds(20)), a));
  EXPECT_TRUE(After(MakeTai64n(t + std::chrono::seconds(1)), a));
  EXPECT_FALSE(After(a, a));
}

}  // namespace
}  // namespace tarsel::transport::wireguard
