#include <gtest/gtest.h>

#include "platform/loopback_proxy/loopback_proxy.h"

namespace platform::loopback_proxy {
namespace {

// Only a setting that points at the core's mixed port (7890 here), and at nothing else, is ours
// to switch off; another program's proxy on this machine is left alone.
TEST(PointsAtLoopbackTest, MatchesOnlyTheCoresMixedPortOnThisMachine) {
  struct Case {
    const char* server;
    bool ours;
  };
  const Case cases[] = {
      // host forms
      {"127.0.0.1:7890", true},
      {"LOCALHOST:7890", true},
      {"localhost:7890", true},
      {"127.1.2.3:7890", true},
      {"[::1]:7890", true},
      {" 127.0.0.1:7890 ", true},
      {"http://127.0.0.1:7890", true},
      {"http://127.0.0.1:7890/", true},
      {"10.0.0.1:7890", false},
      {"127.0.0.1.example.com:7890", false},
      {"localhost.example.com:7890", false},
      {"notlocalhost:7890", false},
      {"128.0.0.1:7890", false},
      {"127.0.0.256:7890", false},
      {"[::2]:7890", false},
      // ports
      {"127.0.0.1:8080", false},
      {"127.0.0.1:78900", false},
      {"127.0.0.1:789", false},
      {"127.0.0.1:07890", true},
      {"127.0.0.1", false},
      {"localhost", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:+7890", false},
      // per-protocol lists
      {"http=127.0.0.1:7890;https=127.0.0.1:7890;socks=127.0.0.1:7890", true},
      {"http=127.0.0.1:7890;https=localhost:7890;", true},
      {"http=127.0.0.1:7890;https=127.0.0.1:7890;socks=127.0.0.1:7891", false},
      {"http=127.0.0.1:7890;https=10.0.0.1:8080", false},
      {"socks=127.0.0.1:1080", false},
      {"http=127.0.0.1:7890 https=127.0.0.1:8888", false},
      // bypass lists are not servers
      {"localhost;127.*;<local>", false},
      {"<local>", false},
      {"*.local;127.0.0.1", false},
      // nothing
      {"", false},
      {";", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PointsAtLoopback(c.server, 7890), c.ours) << c.server;
}

TEST(PointsAtLoopbackTest, NoMixedPortMatchesNothing) {
  EXPECT_FALSE(PointsAtLoopback("127.0.0.1:0", 0));
  EXPECT_FALSE(PointsAtLoopback("127.0.0.1:7890", 0));
}

}  // namespace
}  // namespace platform::loopback_proxy
