// Hysteria2's messages: byte layouts, the checks on what a peer sends, fragments and their
// reassembly, and Salamander against a mask computed independently (Python's hashlib).
#include "transport/hysteria2/frame.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/pipe.h"
#include "transport/hysteria2/salamander.h"

namespace tarsel::transport::hysteria2 {
namespace {

std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(Hysteria2Frame, TcpRequestAndResponseLayout) {
  EXPECT_EQ(EncodeTcpRequest("a.b:80", "xy"),
            (std::vector<uint8_t>{0x44, 0x01, 6, 'a', '.', 'b', ':', '8', '0', 2, 'x', 'y'}));
  EXPECT_EQ(EncodeTcpResponse(false, "no", ""), (std::vector<uint8_t>{1, 2, 'n', 'o', 0}));
}

// What a server reads after the request id, and what a client makes of the response, sent
// through a pipe in one segment.
TEST(Hysteria2Frame, ReadsRequestsAndResponsesFromAStream) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool request;
    std::string want;  // the address, or the error text ("" for success)
  };
  const std::string long_address(kMaxAddressLength + 1, 'a');
  std::vector<uint8_t> too_long{0x44, 0x01};
  too_long.push_back(static_cast<uint8_t>(0x40 | ((long_address.size() >> 8) & 0x3f)));
  too_long.push_back(static_cast<uint8_t>(long_address.size() & 0xff));
  const std::vector<Case> cases = {
      {"request", EncodeTcpRequest("example.com:443", RandomPadding(64, 512)), true,
       "example.com:443"},
      {"request over the address limit", too_long, true, "hysteria2: address too long"},
      {"truncated request", {0x44, 0x01, 9, 'a'}, true, "unexpected EOF"},
      {"response ok", EncodeTcpResponse(true, "", "pad"), false, ""},
      {"response refused", EncodeTcpResponse(false, "blocked", ""), false,
       "hysteria2: connect error: blocked"},
  };
  boost::asio::io_context ioc;
  for (const Case& c : cases) {
    std::string got = nc::RunTask(ioc, [&]() -> nc::Task<std::string> {
      auto [a, b] = common::net::deadline::Pipe(co_await boost::asio::this_coro::executor);
      auto writer = [](nc::ConnPtr a, std::vector<uint8_t> bytes) -> nc::Task<void> {
        (void)co_await a->Write(bytes);
        a->Close();
      };
      boost::asio::co_spawn(co_await boost::asio::this_coro::executor, writer(a, c.bytes),
                            boost::asio::detached);
      if (c.request) {
        auto id = co_await ReadVarint(*b);
        if (!id || *id != kTcpRequestId) co_return std::string("bad id");
        auto address = co_await ReadTcpRequestAddress(*b);
        co_return address ? *address : address.error().text();
      }
      Error err = co_await ReadTcpResponse(*b);
      co_return err ? err.text() : std::string();
    }());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(Hysteria2Frame, UdpMessageLayoutAndChecks) {
  UdpMessage m;
  m.session_id = 0x01020304;
  m.packet_id = 0x0506;
  m.fragment_id = 1;
  m.fragment_count = 2;
  m.address = "1.2.3.4:53";
  m.payload = {0xaa, 0xbb};
  const auto bytes = EncodeUdpMessage(m);
  EXPECT_EQ(bytes, FromHex("01020304050601020a312e322e332e343a3533aabb"));
  auto back = ParseUdpMessage(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->session_id, m.session_id);
  EXPECT_EQ(back->packet_id, m.packet_id);
  EXPECT_EQ(back->fragment_id, 1);
  EXPECT_EQ(back->fragment_count, 2);
  EXPECT_EQ(back->address, m.address);
  EXPECT_EQ(back->payload, m.payload);

  struct Bad {
    const char* name;
    std::string hex;
  };
  for (const Bad& b : std::vector<Bad>{
           {"short header", "0102030405"},
           {"address cut", "01020304050600010a312e32"},
           {"fragment id not below count", "0102030405060202013a"},
           {"zero count", "0102030405060000013a"},
           {"address over the limit", "010203040506000148013a"},
       })
    EXPECT_FALSE(ParseUdpMessage(FromHex(b.hex))) << b.name;
}

TEST(Hysteria2Frame, FragmentsFitTheLimitAndJoinInAnyOrder) {
  UdpMessage m;
  m.session_id = 7;
  m.packet_id = 9;
  m.address = "example.com:53";
  m.payload.resize(3000);
  for (size_t i = 0; i < m.payload.size(); ++i)
    m.payload[i] = static_cast<uint8_t>(i * 7);

  struct Case {
    size_t limit;
    size_t fragments;
  };
  for (const Case& c : std::vector<Case>{{5000, 1},
                                         {1197, 3},
                                         {m.HeaderSize() + 1000, 3},
                                         {m.HeaderSize() + 999, 4},
                                         {m.HeaderSize(), 0},
                                         {m.HeaderSize() + 11, 0} /* 273 would be needed */}) {
    auto parts = FragmentUdpMessage(m, c.limit);
    ASSERT_EQ(parts.size(), c.fragments) << c.limit;
    if (parts.empty()) continue;
    for (const auto& p : parts)
      EXPECT_LE(EncodeUdpMessage(p).size(), c.limit);
    // Delivered last to first, with one fragment twice.
    FragmentAssembler a;
    std::optional<UdpMessage> whole;
    for (size_t i = parts.size(); i-- > 0;) {
      ASSERT_FALSE(whole);
      whole = a.Feed(parts[i]);
      if (i == parts.size() - 1 && parts.size() > 1) {
        EXPECT_FALSE(a.Feed(parts[i]));
      }
    }
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->payload, m.payload);
    EXPECT_EQ(whole->address, m.address);
  }
}

TEST(Hysteria2Frame, AssemblerDropsAPacketWhoseFragmentsAreOvertaken) {
  UdpMessage m;
  m.address = "a:1";
  m.payload.assign(100, 1);
  m.packet_id = 1;
  auto first = FragmentUdpMessage(m, m.HeaderSize() + 40);
  m.packet_id = 2;
  m.payload.assign(100, 2);
  auto second = FragmentUdpMessage(m, m.HeaderSize() + 40);
  ASSERT_EQ(first.size(), 3u);
  FragmentAssembler a;
  EXPECT_FALSE(a.Feed(first[0]));
  EXPECT_FALSE(a.Feed(second[0]));
  EXPECT_FALSE(a.Feed(second[1]));
  auto whole = a.Feed(second[2]);
  ASSERT_TRUE(whole);
  // The first packet's fragment went with the switch: the rest cannot complete it.
  EXPECT_FALSE(a.Feed(first[1]));
  EXPECT_FALSE(a.Feed(first[2]));
  EXPECT_EQ(whole->payload, std::vector<uint8_t>(100, 2));
}

TEST(Hysteria2Salamander, MatchesAnIndependentMaskAndRoundTrips) {
  const std::string packet = "\x40hello quic packet, longer than thirty-two bytes!";
  auto wire = FromHex(
      "0102030405060708fde0fab48eda1c4f831e8379eb80d8e202f779f1945708e8d7e0cc28e179f284c9e0f6aa96"
      "cc114a8118c03be295defa46");
  Salamander s("cry me a river");
  auto opened = s.Deobfuscate(wire);
  EXPECT_EQ(std::string(opened.begin(), opened.end()), packet);

  auto sealed = s.Obfuscate(nc::Bytes(packet));
  ASSERT_EQ(sealed.size(), packet.size() + Salamander::kSaltLength);
  auto again = s.Deobfuscate(sealed);
  EXPECT_EQ(std::string(again.begin(), again.end()), packet);
  // A different key opens it to something else; a bare salt is no packet.
  auto copy = s.Obfuscate(nc::Bytes(packet));
  auto wrong = Salamander("other").Deobfuscate(copy);
  EXPECT_NE(std::string(wrong.begin(), wrong.end()), packet);
  std::vector<uint8_t> salt_only(8, 1);
  EXPECT_TRUE(s.Deobfuscate(salt_only).empty());
}

}  // namespace
}  // namespace tarsel::transport::hysteria2
