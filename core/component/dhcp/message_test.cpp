// The DHCPv4 codec: the DISCOVER as a server reads it, and replies that must or must not parse.
#include "component/dhcp/message.h"

#include <gtest/gtest.h>

#include <string>

namespace tarsel::component::dhcp {
namespace {

// A server's reply: the fixed part, the cookie, then `options` as given (end included).
std::vector<uint8_t> ReplyWith(uint32_t xid, std::vector<uint8_t> options) {
  // The size and the offsets below are spelled out by hand, so the parser is checked against the
  // wire layout and not against its own constants. A `file` or `sname` byte is left zero.
  std::vector<uint8_t> out(236, 0);
  out[0] = 2;
  out[1] = 1;
  out[2] = 6;
  out[4] = static_cast<uint8_t>(xid >> 24);
  out[5] = static_cast<uint8_t>(xid >> 16);
  out[6] = static_cast<uint8_t>(xid >> 8);
  out[7] = static_cast<uint8_t>(xid);
  out[16] = 10, out[17] = 0, out[18] = 0, out[19] = 9;  // yiaddr 10.0.0.9
  out.insert(out.end(), {99, 130, 83, 99});
  out.insert(out.end(), options.begin(), options.end());
  return out;
}

// Checks raw bytes first, since a mistake shared by BuildDiscover and ParseReply would cancel out
// in a round trip.
TEST(DhcpMessage, DiscoverCarriesTheFieldsAServerNeeds) {
  const std::vector<uint8_t> mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  auto wire = BuildDiscover(0xa1b2c3d4, mac);
  ASSERT_GE(wire.size(), 300u);
  EXPECT_EQ(wire[0], 1);  // request
  EXPECT_EQ(wire[1], 1);  // Ethernet
  EXPECT_EQ(wire[2], 6);
  EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 4, wire.begin() + 8),
            (std::vector<uint8_t>{0xa1, 0xb2, 0xc3, 0xd4}));
  EXPECT_EQ(wire[10], 0x80);  // broadcast flag
  EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 28, wire.begin() + 34), mac);
  // It parses back with our own reader: type DISCOVER, option 6 asked for.
  auto parsed = ParseReply(wire);
  // ASSERT and not EXPECT: the lines after it dereference `parsed`.
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  EXPECT_EQ(parsed->xid, 0xa1b2c3d4u);
  EXPECT_EQ(parsed->Type(), static_cast<uint8_t>(MessageType::kDiscover));
  EXPECT_EQ(parsed->options.at(kOptionParameterRequestList), std::vector<uint8_t>{6});
}

TEST(DhcpMessage, ReplyOptions) {
  // `options` follows the cookie directly; `type` and `servers` are what Type() and DNSServers()
  // must return for it.
  struct Case {
    std::string name;
    std::vector<uint8_t> options;
    uint8_t type;
    std::vector<std::string> servers;
  };
  const std::vector<Case> cases = {
      {"offer with two servers in order",
       {53, 1, 2, 6, 8, 10, 0, 0, 2, 10, 0, 0, 1, 255},
       2,
       {"10.0.0.2", "10.0.0.1"}},
      {"pads between options", {0, 0, 53, 1, 5, 0, 6, 4, 192, 0, 2, 1, 255}, 5, {"192.0.2.1"}},
      // RFC 3396: a long option split in two is one value.
      {"split option joined",
       {53, 1, 2, 6, 4, 1, 1, 1, 1, 6, 4, 2, 2, 2, 2, 255},
       2,
       {"1.1.1.1", "2.2.2.2"}},
      {"no option 6", {53, 1, 2, 255}, 2, {}},
      {"option 6 with a stray byte", {53, 1, 2, 6, 5, 9, 9, 9, 9, 7, 255}, 2, {"9.9.9.9"}},
      {"no message type", {6, 4, 9, 9, 9, 9, 255}, 0, {"9.9.9.9"}},
  };
  for (const auto& test : cases) {
    // Names the failing case, as all of them share the same assertions.
    SCOPED_TRACE(test.name);
    auto parsed = ParseReply(ReplyWith(0x01020304, test.options));
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(parsed->xid, 0x01020304u);
    EXPECT_EQ(parsed->yiaddr.to_string(), "10.0.0.9");
    EXPECT_EQ(parsed->Type(), test.type);
    std::vector<std::string> servers;
    for (const auto& s : parsed->DNSServers())
      servers.push_back(s.to_string());
    EXPECT_EQ(servers, test.servers);
  }
}

// Each input breaks one rule of ParseReply, and the three edited copies start from a reply that
// would parse.
TEST(DhcpMessage, MalformedRepliesFail) {
  std::vector<uint8_t> no_cookie = ReplyWith(1, {255});
  // Index 236 is the first cookie byte, right after the fixed part.
  no_cookie[236] = 0;
  std::vector<uint8_t> bad_op = ReplyWith(1, {255});
  bad_op[0] = 7;
  std::vector<uint8_t> long_hlen = ReplyWith(1, {255});
  // One more than the 16 bytes of chaddr, the smallest length that is refused.
  long_hlen[2] = 17;
  // The sizes sit at the limits: 239 bytes is one short of the fixed part plus cookie. In the
  // cut-short case option 6 announces 8 bytes and 4 follow, and in the last one option 53 is
  // complete but the data stops where option 255 should be.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"shorter than the fixed part", std::vector<uint8_t>(239, 0)},
      {"no magic cookie", no_cookie},
      {"unknown op", bad_op},
      {"hardware address too long", long_hlen},
      {"option without length", ReplyWith(1, {53})},
      {"option cut short", ReplyWith(1, {6, 8, 1, 2, 3, 4})},
      {"no end option", ReplyWith(1, {53, 1, 2})},
  };
  for (const auto& [name, wire] : cases) {
    EXPECT_FALSE(ParseReply(wire).ok()) << name;
  }
}

}  // namespace
}  // namespace tarsel::component::dhcp
