// Which connection type each kind of link counts as, and how a list of types is reported.
#include "platform/connectivity/link_kind.h"

#include <gtest/gtest.h>
#include <net/if_arp.h>

namespace platform::connectivity {
namespace {

TEST(LinkKindTest, KernelFactsToConnectionTypes) {
  struct Case {
    const char* name;
    LinkFacts facts;
    std::optional<ConnectionType> type;
  };
  const Case cases[] = {
      {"loopback", {ARPHRD_LOOPBACK, "", false, false}, std::nullopt},
      {"wired", {ARPHRD_ETHER, "", false, false}, ConnectionType::ethernet},
      {"wireless", {ARPHRD_ETHER, "", true, false}, ConnectionType::wifi},
      {"tun device", {ARPHRD_NONE, "tun", false, true}, ConnectionType::vpn},
      {"tap device (ethernet framing)", {ARPHRD_ETHER, "tun", false, true}, ConnectionType::vpn},
      {"wireguard", {ARPHRD_NONE, "wireguard", false, false}, ConnectionType::vpn},
      {"ppp", {ARPHRD_PPP, "", false, false}, ConnectionType::vpn},
      {"modem", {ARPHRD_RAWIP, "", false, false}, ConnectionType::mobile},
      {"something else", {ARPHRD_INFINIBAND, "", false, false}, ConnectionType::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyLink(c.facts), c.type);
  }
}

TEST(LinkKindTest, TypesAreReportedOnceInOrderAndNoneOnlyAlone) {
  using enum ConnectionType;
  EXPECT_EQ(NormalizeTypes({}), ConnectionTypes{none});
  EXPECT_EQ(NormalizeTypes({vpn, ethernet, vpn, wifi}), (ConnectionTypes{wifi, ethernet, vpn}));
  EXPECT_EQ(NormalizeTypes({none, ethernet}), ConnectionTypes{ethernet});
  EXPECT_EQ(ToText(vpn), "vpn");
  EXPECT_EQ(ToText(none), "none");
}

}  // namespace
}  // namespace platform::connectivity
