// Which machines have servers to ask, decided inside a network namespace of the test's own,
// where the links and routes are the test's. Needs root; skipped without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/sysdns/system_dns.h"
#include "support/netns.h"

namespace platform::sysdns {
namespace {

namespace nt = nerovik::testing;

TEST(RoutedLink, OnlyALinkThatIsUpWithADefaultRouteCounts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (namespaces)";
  if (std::string why = nt::NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  nt::NetNamespace ns("sysdns");
  // Each step changes the namespace, then says whether it now has a routed link.
  const struct {
    const char* change;
    bool routed;
  } steps[] = {
      {"true", false},  // the loopback alone
      // A default route over a link without carrier (its veth peer is down).
      {"ip link add va type veth peer name vb && ip addr add 10.215.0.1/24 dev va && "
       "ip link set va up && ip route add default via 10.215.0.2 dev va",
       false},
      {"ip link set vb up", true},
      {"ip route del default", false},
      // IPv6 and a table other than main count too.
      {"ip -6 addr add 2001:db8:215::1/64 dev va nodad && "
       "ip -6 route add default via 2001:db8:215::2 dev va table 100",
       true},
      {"ip link set vb down", false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change);
    ns.Run(step.change);
    nt::NetNamespace::Entered inside(ns);
    std::string error;
    EXPECT_EQ(HasRoutedLink(error), step.routed);
    EXPECT_EQ(error, "");
    // Without a routed link there are no servers; with one the list is never empty (resolv.conf
    // or the local server).
    EXPECT_EQ(ReadSystemDnsServers().servers.empty(), !step.routed);
  }
}

}  // namespace
}  // namespace platform::sysdns
