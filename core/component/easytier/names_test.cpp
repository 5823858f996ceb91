/*
 * Checks name normalising, the names a node answers to, lookups in both directions and the parsing
 * of address texts and reverse names. Most tests use the short zone "z", so that label boundaries
 * are easy to see. Where a lookup or parse may find nothing, the tables write that as an empty
 * string.
 */
#include "component/easytier/names.h"

#include <gtest/gtest.h>

namespace tarsel::component::easytier {
namespace {

namespace ip = boost::asio::ip;

TEST(EasyTierNames, Normalising) {
  // Outer blanks go first, then the one dot at the end, then the capitals.
  EXPECT_EQ(NormalizeDNSName(" NodeA.Lan. "), "nodea.lan");
  EXPECT_EQ(NormalizeDNSName("a.."), "a.");
  EXPECT_EQ(NormalizeZone(""), "et.net");
  EXPECT_EQ(NormalizeZone(" Corp. "), "corp");
}

TEST(EasyTierNames, OverlayNamesAndZone) {
  using Names = std::vector<std::string>;
  // A bare host name also gets its zone-qualified form. A name already under the zone, or equal to
  // it, yields just one entry, and an empty zone falls back to the default one.
  EXPECT_EQ(OverlayNames("nodea", "z"), (Names{"nodea", "nodea.z"}));
  EXPECT_EQ(OverlayNames("NodeA.z.", "z"), (Names{"nodea.z"}));
  EXPECT_EQ(OverlayNames("z", "z"), (Names{"z"}));
  EXPECT_EQ(OverlayNames(" ", "z"), Names{});
  EXPECT_EQ(OverlayNames("web", ""), (Names{"web", "web.et.net"}));
  struct Case {
    const char* name;
    bool magic;
  };
  // The pair "x.z" and "xz" shows that the match needs a dot before the zone, and "z.other" that
  // the zone has to stand at the end.
  for (const Case& tc : {Case{"z", true}, Case{"x.z", true}, Case{"X.Z.", true}, Case{"xz", false},
                         Case{"", false}, Case{"z.other", false}}) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(IsMagicDNS(tc.name, "z"), tc.magic);
  }
}

TEST(EasyTierNames, HostAndPointerLookups) {
  const std::vector<Node> nodes = {
      {"nodeb", std::nullopt},
      {"v6", ip::make_address("fd00::1")},
      {"nodea", ip::make_address("10.144.0.2")},
      {"", ip::make_address("10.144.0.9")},
      {"second", ip::make_address("10.144.0.2")},
  };
  struct HostCase {
    const char* name;
    const char* want;  // "" for not found
  };
  // The nodes "nodeb" and "v6" do match by name but have no IPv4 address to give. The name
  // "nodea.other" lies under a different zone and matches nothing.
  for (const HostCase& tc : {HostCase{"NODEA.", "10.144.0.2"}, HostCase{"nodea.z", "10.144.0.2"},
                             HostCase{"nodeb", ""}, HostCase{"v6", ""}, HostCase{"", ""},
                             HostCase{"second.z", "10.144.0.2"}, HostCase{"nodea.other", ""}}) {
    SCOPED_TRACE(tc.name);
    auto found = LookupOverlayHost(tc.name, "z", nodes);
    EXPECT_EQ(found ? found->to_string() : "", tc.want);
  }
  // The nodes "nodea" and "second" both have this address, and the earlier one answers, with the
  // zone and a final dot.
  EXPECT_EQ(LookupOverlayPTR(ip::make_address("10.144.0.2"), "z", nodes), "nodea.z.");
  // The node holding this address has no host name, so there is nothing to answer with.
  EXPECT_EQ(LookupOverlayPTR(ip::make_address("10.144.0.9"), "z", nodes), std::nullopt);
  EXPECT_EQ(LookupOverlayPTR(ip::make_address("fd00::1"), "z", nodes), std::nullopt);
  EXPECT_EQ(LookupOverlayPTR(ip::make_address("10.144.0.3"), "z", nodes), std::nullopt);
}

TEST(EasyTierNames, ReverseNames) {
  struct Case {
    const char* name;
    const char* want;  // "" for not a reverse name
  };
  // Exactly four decimal labels from 0 to 255 are accepted. The refused rows have three labels, a
  // value of 256, five labels, a letter, an empty first label and the IPv6 suffix.
  for (const Case& tc : {Case{"2.0.144.10.in-addr.arpa.", "10.144.0.2"},
                         Case{"2.0.144.10.IN-ADDR.ARPA", "10.144.0.2"},
                         Case{"0.144.10.in-addr.arpa", ""}, Case{"256.0.144.10.in-addr.arpa", ""},
                         Case{"1.2.0.144.10.in-addr.arpa", ""}, Case{"a.0.144.10.in-addr.arpa", ""},
                         Case{".0.144.10.in-addr.arpa", ""}, Case{"2.0.144.10.ip6.arpa", ""}}) {
    SCOPED_TRACE(tc.name);
    auto found = ParsePTRIPv4(tc.name);
    EXPECT_EQ(found ? found->to_string() : "", tc.want);
  }
}

TEST(EasyTierNames, NodeAddressTexts) {
  struct Case {
    const char* text;
    const char* want;
    const char* error;
  };
  for (const Case& tc :
       {Case{"10.144.0.2/24", "10.144.0.2", ""}, Case{" 10.144.0.3 ", "10.144.0.3", ""},
        Case{"::ffff:10.0.0.1", "10.0.0.1", ""}, Case{"fd00::2/64", "fd00::2", ""},
        Case{"", "", "easytier: empty overlay IPv4 address"},
        Case{"   ", "", "easytier: empty overlay IPv4 address"}}) {
    SCOPED_TRACE(tc.text);
    auto parsed = ParseNodeIPv4(tc.text);
    EXPECT_EQ(parsed ? parsed->to_string() : "", tc.want);
    EXPECT_EQ(parsed ? "" : parsed.error().text(), tc.error);
  }
  // Part of this message comes from the address parser's own error text, so only the failure is
  // checked.
  EXPECT_FALSE(ParseNodeIPv4("not-an-address"));
  EXPECT_FALSE(ParseNodeIPv4("10.0.0.1/33"));
  // The bytes 0a, 90, 00 and 02 are 10, 144, 0 and 2, with the highest byte first.
  EXPECT_EQ(IPv4FromUint32(0x0a900002).to_string(), "10.144.0.2");
}

}  // namespace
}  // namespace tarsel::component::easytier
