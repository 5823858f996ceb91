#include <gtest/gtest.h>

#include "platform/loopback_proxy/loopback_proxy.h"

namespace platform::loopback_proxy {
namespace {

TEST(PointsAtLoopbackTest, MatchesLoopbackHostsWithoutRegardToCase) {
  struct Case {
    const char* server;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:7890", true},
      {"http=127.0.0.1:7890;https=127.0.0.1:7890;socks=127.0.0.1:7891", true},
      {"LOCALHOST:7890", true},
      {"10.0.0.1:8080", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PointsAtLoopback(c.server), c.loopback) << c.server;
}

}  // namespace
}  // namespace platform::loopback_proxy
