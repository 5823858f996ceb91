#include "platform/sysdns/system_dns.h"

#include <gtest/gtest.h>

namespace platform::sysdns {
namespace {

TEST(ResolvConf, NameserverLinesInOrderEachOnce) {
  const struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"nameserver 192.0.2.1\nnameserver 2001:db8::53\n", {"192.0.2.1", "2001:db8::53"}},
      {"# a comment\nsearch lan\noptions ndots:2\n  nameserver\t192.0.2.2  # trailing\n",
       {"192.0.2.2"}},
      {"nameserver 192.0.2.3\nnameserver 192.0.2.3\nnameserver 192.0.2.4",
       {"192.0.2.3", "192.0.2.4"}},
      {"nameserver fe80::1%eth0\n", {"fe80::1%eth0"}},
      // Not addresses, commented out, another keyword.
      {"nameserver dns.example\n;nameserver 192.0.2.5\nnameservers 192.0.2.6\nnameserver\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseResolvConf(c.text), c.want) << c.text;
  }
}

TEST(ResolvConf, SystemdStubGivesWayToResolvedsUpstreams) {
  const std::string resolved = "nameserver 192.0.2.53\nnameserver 2001:db8::53\n";
  const struct {
    std::vector<std::string> servers;
    std::string resolved_text;
    std::vector<std::string> want;
  } cases[] = {
      {{"127.0.0.53"}, resolved, {"192.0.2.53", "2001:db8::53"}},
      // resolved names no upstream (or its file is missing): the stub is all there is.
      {{"127.0.0.53"}, "", {"127.0.0.53"}},
      // Another server beside the stub: the file is the user's, taken as it is.
      {{"127.0.0.53", "192.0.2.1"}, resolved, {"127.0.0.53", "192.0.2.1"}},
      {{"192.0.2.1"}, resolved, {"192.0.2.1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BehindSystemdStub(c.servers, c.resolved_text), c.want) << c.servers.size();
  }
}

}  // namespace
}  // namespace platform::sysdns
