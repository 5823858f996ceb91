// The pause of an accept loop after failed accepts (out of descriptors and the like).
#include <gtest/gtest.h>

#include "listener/sockets/tcp_server.h"

namespace tarsel::listener::sockets {
namespace {

using std::chrono::milliseconds;

TEST(AcceptPause, StartsShortDoublesAndStopsAtOneSecond) {
  struct Case {
    milliseconds previous;
    milliseconds next;
  };
  const Case cases[] = {
      {milliseconds(0), milliseconds(5)},      {milliseconds(5), milliseconds(10)},
      {milliseconds(10), milliseconds(20)},    {milliseconds(320), milliseconds(640)},
      {milliseconds(640), milliseconds(1000)}, {milliseconds(1000), milliseconds(1000)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NextAcceptPause(c.previous), c.next) << c.previous.count();
  // A run of failures never spins: it reaches the longest pause and stays there.
  milliseconds pause{0};
  for (int i = 0; i < 20; ++i)
    pause = NextAcceptPause(pause);
  EXPECT_EQ(pause, kLongestAcceptPause);
}

}  // namespace
}  // namespace tarsel::listener::sockets
