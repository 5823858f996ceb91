// Hysteria (version 1) messages byte for byte, fragmenting and joining UDP messages, XPlus and
// the video-call header.
#include "transport/hysteria/protocol.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "transport/hysteria/hop_conn.h"
#include "transport/hysteria/wechat_video.h"
#include "transport/hysteria/xplus.h"

namespace tarsel::transport::hysteria {
namespace {

std::vector<uint8_t> HyBytes(std::initializer_list<int> v) {
  return std::vector<uint8_t>(v.begin(), v.end());
}

TEST(HysteriaProtocol, FrameLayouts) {
  struct Case {
    const char* what;
    std::vector<uint8_t> got, want;
  };
  const Case cases[] = {
      {"hello without auth", EncodeClientHello({1, 2, ""}),
       HyBytes({3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0})},
      {"tcp request", EncodeClientRequest({false, "10.0.0.1", 443}),
       HyBytes({0, 0, 8, '1', '0', '.', '0', '.', '0', '.', '1', 0x01, 0xbb})},
      {"udp request", EncodeClientRequest({true, "", 0}), HyBytes({1, 0, 0, 0, 0})},
      {"response", EncodeServerResponse({true, 0x01020304, "x"}),
       HyBytes({1, 1, 2, 3, 4, 0, 1, 'x'})},
      {"udp message", PackUdpMessage({7, "a", 53, 0, 0, 1, {0xee}}),
       HyBytes({0, 0, 0, 7, 0, 1, 'a', 0, 53, 0, 0, 0, 1, 0, 1, 0xee})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(HysteriaProtocol, ReadersTakeWhatWritersWrote) {
  boost::asio::io_context ioc;
  nc::RunTask(ioc, []() -> nc::Task<void> {
    auto [a, b] = co_await nc::TcpPair();
    std::vector<uint8_t> all = EncodeServerHello({false, 5, 6, "no"});
    for (const auto& f : {EncodeClientHello({1, 2, "pw"}), EncodeClientRequest({false, "h", 80}),
                          EncodeServerResponse({false, 9, "refused"})})
      all.insert(all.end(), f.begin(), f.end());
    (void)co_await a->Write(all);
    auto server_hello = co_await ReadServerHello(*b);
    EXPECT_TRUE(server_hello && !server_hello->ok && server_hello->send_bps == 5 &&
                server_hello->receive_bps == 6 && server_hello->message == "no");
    auto hello = co_await ReadClientHello(*b);
    EXPECT_TRUE(hello && hello->send_bps == 1 && hello->receive_bps == 2 && hello->auth == "pw");
    auto request = co_await ReadClientRequest(*b);
    EXPECT_TRUE(request && !request->udp && request->host == "h" && request->port == 80);
    auto response = co_await ReadServerResponse(*b);
    EXPECT_TRUE(response && !response->ok && response->udp_session_id == 9 &&
                response->message == "refused");
    // A server hello byte other than 1 refuses.
    const auto two = HyBytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    (void)co_await a->Write(two);
    auto refused = co_await ReadServerHello(*b);
    EXPECT_TRUE(refused && !refused->ok);
    a->Close();
    b->Close();
  }());
}

TEST(HysteriaProtocol, UnpackChecksLengths) {
  const auto good = PackUdpMessage({1, "1.2.3.4", 53, 0, 0, 1, {1, 2, 3}});
  auto m = UnpackUdpMessage(good);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->host, "1.2.3.4");
  EXPECT_EQ(m->data, HyBytes({1, 2, 3}));
  auto longer = good;
  longer.push_back(0);
  auto shorter = good;
  shorter.pop_back();
  EXPECT_EQ(UnpackUdpMessage(longer).error().text(), "invalid data length");
  EXPECT_EQ(UnpackUdpMessage(shorter).error().text(), "invalid data length");
  EXPECT_EQ(UnpackUdpMessage(std::span(good).first(10)).error().text(), "EOF");
}

TEST(HysteriaProtocol, FragmentsAndJoins) {
  UdpMessage m{1, "1.2.3.4", 53, 0, 0, 1, std::vector<uint8_t>(3000)};
  for (size_t i = 0; i < m.data.size(); ++i)
    m.data[i] = static_cast<uint8_t>(i * 7);
  auto fragments = FragmentUdpMessage(m, 1200, 77);
  ASSERT_TRUE(fragments);
  ASSERT_EQ(fragments->size(), 3u);
  EXPECT_EQ((*fragments)[0].data.size(), 1179u);
  EXPECT_EQ((*fragments)[1].data.size(), 1179u);
  EXPECT_EQ((*fragments)[2].data.size(), 642u);
  for (const auto& f : *fragments) {
    EXPECT_LE(f.Size(), 1200u);
    EXPECT_EQ(f.msg_id, 77);
    EXPECT_EQ(f.frag_count, 3);
  }

  // Out of order with a duplicate: joined in fragment order.
  Defragger d;
  EXPECT_FALSE(d.Feed((*fragments)[2]));
  EXPECT_FALSE(d.Feed((*fragments)[0]));
  EXPECT_FALSE(d.Feed((*fragments)[0]));
  auto whole = d.Feed((*fragments)[1]);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->data, m.data);
  EXPECT_EQ(whole->frag_count, 1);

  // A fragment of a new message drops the half-joined one.
  EXPECT_FALSE(d.Feed((*fragments)[0]));
  auto other = *fragments;
  for (auto& f : other)
    f.msg_id = 78;
  EXPECT_FALSE(d.Feed(other[1]));
  EXPECT_FALSE(d.Feed((*fragments)[1]));
  EXPECT_FALSE(d.Feed((*fragments)[2]));
  // Fragment id past the count: dropped; count 1 with any id: passes.
  UdpMessage bad = other[0];
  bad.frag_id = 3;
  EXPECT_FALSE(d.Feed(bad));
  UdpMessage single{1, "h", 1, 999, 0, 1, {5}};
  EXPECT_TRUE(d.Feed(single));

  // No room for data, or more than 255 fragments: refused.
  EXPECT_FALSE(FragmentUdpMessage(m, m.HeaderSize(), 1));
  EXPECT_FALSE(FragmentUdpMessage(m, m.HeaderSize() + 10, 1));
  EXPECT_TRUE(FragmentUdpMessage(m, m.HeaderSize() + 12, 1));
}

TEST(HysteriaProtocol, SplitHostPort) {
  struct Case {
    const char* text;
    const char* host;
    int port;  // -1: fails
  };
  for (const Case& c : std::vector<Case>{{"1.2.3.4:53", "1.2.3.4", 53},
                                         {"[::1]:443", "::1", 443},
                                         {"example.com:65535", "example.com", 65535},
                                         {"example.com:65536", "", -1},
                                         {"example.com", "", -1},
                                         {"::1:80", "", -1}}) {
    auto r = SplitHostPort(c.text);
    if (c.port < 0) {
      EXPECT_FALSE(r) << c.text;
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->first, c.host);
    EXPECT_EQ(r->second, c.port);
    EXPECT_EQ(JoinHostPort(r->first, r->second), c.text);
  }
}

TEST(HysteriaProtocol, PortLists) {
  struct Case {
    const char* text;
    std::vector<uint16_t> want;
    const char* error;
  };
  const Case cases[] = {
      {"1000-1002,3000", {1000, 1001, 1002, 3000}, ""},
      {"2000-1998", {1998, 1999, 2000}, ""},
      {"80,80", {80, 80}, ""},
      {"1-2-3", {}, "invalid port range"},
      {"5-x", {}, "invalid port range"},
      {"abc", {}, "invalid port"},
      {"", {}, "invalid port"},
      {"65536", {}, "invalid port"},
  };
  for (const Case& c : cases) {
    auto r = ParsePorts(c.text);
    if (*c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, c.want) << c.text;
    }
  }
}

TEST(HysteriaXPlus, MasksWithSha256OfKeyAndSalt) {
  XPlus x("key");
  const std::vector<uint8_t> packet = {1, 2, 3, 4, 5};
  auto a = x.Obfuscate(packet);
  auto b = x.Obfuscate(packet);
  ASSERT_EQ(a.size(), 21u);
  EXPECT_NE(a, b);
  // An independent mask: SHA-256 over the key and the salt.
  std::vector<uint8_t> input = {'k', 'e', 'y'};
  input.insert(input.end(), a.begin(), a.begin() + 16);
  uint8_t digest[32];
  SHA256(input.data(), input.size(), digest);
  for (size_t i = 0; i < packet.size(); ++i)
    EXPECT_EQ(a[16 + i], packet[i] ^ digest[i]);
  for (auto* d : {&a, &b}) {
    auto p = x.Deobfuscate(*d);
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.end()), packet);
  }
  std::vector<uint8_t> sixteen(16), seventeen(17);
  EXPECT_TRUE(x.Deobfuscate(sixteen).empty());
  EXPECT_EQ(x.Deobfuscate(seventeen).size(), 1u);
}

TEST(HysteriaWeChatVideo, HeaderAndSequence) {
  boost::asio::io_context ioc;
  nc::RunTask(ioc, []() -> nc::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    namespace ip = boost::asio::ip;
    auto raw = std::make_shared<nc::UdpConn>(ip::udp::socket(ex, {ip::address_v4::loopback(), 0}));
    auto peer = std::make_shared<nc::UdpConn>(ip::udp::socket(ex, {ip::address_v4::loopback(), 0}));
    WeChatVideoPacketConn conn(raw, "");
    const uint32_t first = conn.NextSequence();
    EXPECT_LT(first, 65536u);
    const std::vector<uint8_t> packet = {9, 8, 7};
    std::vector<uint8_t> buf(100);
    for (uint32_t i = 0; i < 2; ++i) {
      (void)co_await conn.WriteTo(packet, peer->LocalAddr());
      nc::ReadFromResult r = co_await peer->ReadFrom(buf);
      EXPECT_EQ(r.n, 16u);
      const uint32_t sn = first + i;
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 16),
                HyBytes({0xa1, 0x08, int(sn >> 24), int((sn >> 16) & 0xff), int((sn >> 8) & 0xff),
                         int(sn & 0xff), 0x00, 0x10, 0x11, 0x18, 0x30, 0x22, 0x30, 9, 8, 7}));
    }
    // A datagram of only a header reads as an empty packet; a longer one loses its header.
    const auto header_only = HyBytes({0xa1, 8, 0, 0, 0, 0, 0, 0x10, 0x11, 0x18, 0x30, 0x22, 0x30});
    (void)co_await peer->WriteTo(header_only, raw->LocalAddr());
    nc::ReadFromResult r = co_await conn.ReadFrom(buf);
    EXPECT_EQ(r.n, 0u);
    auto with_packet = header_only;
    with_packet.push_back(42);
    (void)co_await peer->WriteTo(with_packet, raw->LocalAddr());
    r = co_await conn.ReadFrom(buf);
    EXPECT_EQ(r.n, 1u);
    EXPECT_EQ(buf[0], 42);
    raw->Close();
    peer->Close();
  }());
}

}  // namespace
}  // namespace tarsel::transport::hysteria
