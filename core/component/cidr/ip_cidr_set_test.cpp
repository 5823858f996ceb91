#include "component/cidr/ip_cidr_set.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tarsel::component::cidr {
namespace {

using boost::asio::ip::make_address;

std::shared_ptr<IpCidrSet> Merged(const std::vector<std::string>& prefixes) {
  auto set = NewIpCidrSet();
  for (const auto& p : prefixes)
    EXPECT_FALSE(set->AddIpCidrForString(p)) << p;
  EXPECT_FALSE(set->Merge());
  return set;
}

TEST(IpCidrSetTest, Membership) {
  struct Case {
    std::vector<std::string> prefixes;
    std::vector<std::string> members;
    std::vector<std::string> others;
  };
  const Case cases[] = {
      {{"10.1.2.3/8"}, {"10.0.0.0", "10.255.255.255", "10.1.2.3"}, {"9.255.255.255", "11.0.0.0"}},
      {{"::ffff:0:0/96"}, {"::ffff:c000:204"}, {"192.0.2.4"}},
      {{"192.0.2.0/24"}, {"192.0.2.9"}, {"::ffff:192.0.2.9", "2001:db8::1"}},
      {{"fe80::/10"}, {"fe80::1%1", "febf::1"}, {"fec0::1", "10.0.0.1"}},
      {{"0.0.0.0/0", "::/0"}, {"0.0.0.0", "255.255.255.255", "::", "ffff::1"}, {}},
      {{"255.255.255.255/32", "255.255.255.254/32"},
       {"255.255.255.254", "255.255.255.255"},
       {"::"}},
  };
  for (const auto& c : cases) {
    auto set = Merged(c.prefixes);
    for (const auto& m : c.members)
      EXPECT_TRUE(set->MatchIp(make_address(m))) << c.prefixes[0] << " has " << m;
    for (const auto& o : c.others)
      EXPECT_FALSE(set->MatchIp(make_address(o))) << c.prefixes[0] << " lacks " << o;
  }
}

TEST(IpCidrSetTest, MergeJoinsTouchingAndOverlappingRangesPerFamily) {
  struct Case {
    std::vector<std::string> prefixes;
    size_t ranges;
  };
  const Case cases[] = {
      {{"10.0.0.0/9", "10.128.0.0/9"}, 1},
      {{"10.0.0.0/8", "10.1.0.0/16", "10.0.0.0/8"}, 1},
      {{"10.0.0.0/24", "10.0.2.0/24"}, 2},
      // The last IPv4 address and the first IPv6 address are not neighbours.
      {{"255.255.255.255/32", "::/128"}, 2},
      {{"2001:db8::/33", "2001:db8:8000::/33"}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Merged(c.prefixes)->Ranges().size(), c.ranges) << c.prefixes[0];
  // IPv4 ranges sort before IPv6 ones whatever the order of adding.
  auto set = Merged({"::1/128", "10.0.0.0/8"});
  ASSERT_EQ(set->Ranges().size(), 2u);
  EXPECT_EQ(set->Ranges()[0].from.family, 4);
}

TEST(IpCidrSetTest, RefusesWhatIsNotAPrefix) {
  const char* bad[] = {"10.0.0.1",    "10.0.0.0/33",     "::/129",
                       "10.0.0.0/-1", "10.0.0.0/08",     "x/8",
                       "10.0.0.0/",   "fe80::1%eth0/64", ""};
  auto set = NewIpCidrSet();
  for (const char* b : bad)
    EXPECT_TRUE(set->AddIpCidrForString(b)) << b;
  EXPECT_TRUE(set->Ranges().empty());
  EXPECT_FALSE(set->MatchIp(make_address("10.0.0.1")));
  EXPECT_EQ(set->AddIpCidrForString("10.0.0.1").text(), "netip.ParsePrefix(\"10.0.0.1\"): no '/'");
}

std::string U64(uint64_t v) {
  std::string s;
  for (int i = 7; i >= 0; --i)
    s.push_back(static_cast<char>(v >> (i * 8)));
  return s;
}

std::string Addr16(const std::string& text) {
  auto a = make_address(text);
  if (a.is_v4()) a = boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, a.to_v4());
  const auto b = a.to_v6().to_bytes();
  return std::string(b.begin(), b.end());
}

TEST(IpCidrSetTest, ReadsTheBinaryForm) {
  const std::string body = std::string(1, '\x01') + U64(2) + Addr16("10.0.0.0") +
                           Addr16("10.255.255.255") + Addr16("2001:db8::") +
                           Addr16("2001:db8::ffff");
  std::istringstream in(body);
  auto set = ReadIpCidrSet(in);
  ASSERT_TRUE(set.ok()) << set.error().text();
  EXPECT_TRUE((*set)->MatchIp(make_address("10.2.3.4")));
  EXPECT_FALSE((*set)->MatchIp(make_address("::ffff:10.2.3.4")));
  EXPECT_TRUE((*set)->MatchIp(make_address("2001:db8::12")));
  EXPECT_FALSE((*set)->MatchIp(make_address("2001:db8::1:0")));
}

TEST(IpCidrSetTest, BinaryFormErrors) {
  const std::string range = Addr16("10.0.0.0") + Addr16("10.0.0.255");
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF"},
      {"\x02" + U64(1) + range, "version is invalid"},
      {"\x01" + U64(0), "length is invalid"},
      {"\x01" + U64(static_cast<uint64_t>(-5)), "length is invalid"},
      {"\x01" + U64(1), "EOF"},
      {"\x01" + U64(1) + range.substr(0, 20), "unexpected EOF"},
      {"\x01" + U64(2) + range, "unexpected EOF"},
      {std::string("\x01\x00\x00", 3), "unexpected EOF"},
      // A count of 2^62 ranges backed by one range: fails on the bytes, allocates nothing big.
      {"\x01" + U64(uint64_t{1} << 62) + range, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.bytes);
    auto set = ReadIpCidrSet(in);
    ASSERT_FALSE(set.ok()) << c.error;
    EXPECT_EQ(set.error().text(), c.error);
  }
}

}  // namespace
}  // namespace tarsel::component::cidr
