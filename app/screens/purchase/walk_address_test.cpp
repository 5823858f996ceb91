// Which addresses a walk through a gateway may not reach on its own.
#include <gtest/gtest.h>

#include "app/screens/purchase/gateway_walk.h"

namespace nerovik::purchase {
namespace {

TEST(WalkAddress, InternalAddressesAreRefused) {
  const struct {
    const char* address;
    bool internal;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.8.9.1", true},
      {"::1", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"192.168.1.1", true},
      {"169.254.169.254", true},
      {"fe80::1", true},
      {"fc00::1", true},
      {"fd12:3456::1", true},
      {"0.0.0.0", true},
      {"::", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", true},
      {"100.64.0.1", true},
      {"172.32.0.1", false},
      {"8.8.8.8", false},
      {"2001:4860::8888", false},
      {"::ffff:8.8.8.8", false},
      {"not-an-address", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isInternalAddress(QString::fromLatin1(c.address)), c.internal) << c.address;
}

}  // namespace
}  // namespace nerovik::purchase
