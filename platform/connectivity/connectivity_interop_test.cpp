// The rtnetlink watch inside a network namespace the test creates (needs root): links and
// addresses added and removed there are reported as the connection types they make.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/connectivity/connectivity.h"
#include "support/netns.h"

namespace platform::connectivity {
namespace {

using enum ConnectionType;
using nerovik::testing::NetNamespace;

class ReportLog {
 public:
  void Add(ConnectionTypes types) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(types));
  }
  // Waits up to five seconds for a report equal to `wanted`; true when it came.
  bool WaitFor(const ConnectionTypes& wanted) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (!reports_.empty() && reports_.back() == wanted) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<ConnectionTypes> All() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::vector<ConnectionTypes> reports_;
};

TEST(ConnectivityWatchTest, LinksAndAddressesInANamespace) {
  if (const auto why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  NetNamespace ns("conn");
  std::unique_ptr<ConnectivityWatcher> watcher;
  {
    NetNamespace::Entered inside(ns);
    watcher = MakeSystemConnectivityWatcher();
  }
  EXPECT_EQ(watcher->Current(), ConnectionTypes{none});  // loopback alone is no connection
  ReportLog log;
  watcher->Start([&log](ConnectionTypes types) { log.Add(std::move(types)); });

  // Documentation addresses: nothing is ever sent to them.
  // Run takes one command: each step is its own call. A veth pair stands in for the wired
  // uplink (this kernel may lack the dummy driver); its other end has no address.
  ns.Run("ip link add uplink0 type veth peer name uplink1");
  ns.Run("ip addr add 192.0.2.2/24 dev uplink0");
  ns.Run("ip link set uplink1 up");
  ns.Run("ip link set uplink0 up");
  EXPECT_TRUE(log.WaitFor({ethernet}));
  ns.Run("ip tuntap add dev vpn0 mode tun");
  ns.Run("ip addr add 198.51.100.1/32 dev vpn0");
  ns.Run("ip link set vpn0 up");
  EXPECT_TRUE(log.WaitFor({ethernet, vpn}));
  EXPECT_EQ(watcher->Current(), (ConnectionTypes{ethernet, vpn}));
  ns.Run("ip link del vpn0");
  EXPECT_TRUE(log.WaitFor({ethernet}));
  ns.Run("ip addr del 192.0.2.2/24 dev uplink0");
  EXPECT_TRUE(log.WaitFor({none}));

  // No two reports in a row are equal.
  const auto all = log.All();
  for (std::size_t i = 1; i < all.size(); ++i)
    EXPECT_NE(all[i], all[i - 1]);
  watcher.reset();  // stops the watch thread before the log goes away
}

}  // namespace
}  // namespace platform::connectivity
