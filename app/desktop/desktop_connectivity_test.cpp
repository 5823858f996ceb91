/*
 * Joins `DesktopConnectivity` and the app's `ConnectivityWatcher` on a fake system watch and
 * counts the closes after each network change. The application object supplies the event loop that
 * queued lists need, and the manual clock passes the settle delay without real waiting.
 */
#include "app/desktop/desktop_connectivity.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "platform/connectivity/fake_connectivity.h"

namespace nerovik::desktop {
namespace {

using ::platform::connectivity::ConnectionType;

// The connectivity watch of the app over the system's: which changes close the core's
// connections (they ran over a network that is gone) and which keep them.
TEST(DesktopConnectivityTest, ANewTunLinkKeepsConnectionsAndLosingTheUplinkClosesThem) {
  // QCoreApplication keeps referring to `argc` and `argv`, so both are locals that outlive it.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  runtime::ManualClock clock;
  ::platform::connectivity::FakeConnectivityWatcher system;
  DesktopConnectivity connectivity(system);
  // The starting address differs from the one the reader returns, so the last check can pass only
  // after a fresh read.
  state::StateCell<std::optional<std::string>> localIp{"localIpProvider", std::string("10.0.0.2")};
  int closes = 0;
  state::ConnectivityWatcher watcher(
      connectivity, localIp, [&closes] { ++closes; }, [] { return std::string("10.0.0.9"); });
  // Constructing the follower is enough to subscribe, and subscribing starts the system watch.
  ASSERT_TRUE(system.Started());

  struct Step {
    const char* title;
    std::vector<ConnectionType> types;
    int closesAfter;
  };
  // The counts are running totals: adding vpn to ethernet leaves 1, and dropping it again makes 2.
  const std::vector<Step> steps = {
      {"ethernet comes up", {ConnectionType::ethernet}, 1},
      {"the same list again is dropped", {ConnectionType::ethernet}, 1},
      {"the core's TUN link appears", {ConnectionType::ethernet, ConnectionType::vpn}, 1},
      {"the TUN link goes", {ConnectionType::ethernet}, 2},
      {"the uplink is lost", {ConnectionType::none}, 3},
      {"wifi instead", {ConnectionType::wifi}, 4},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.title);
    system.Report(step.types);
    // `Report` leads only to a queued call, so without this the count would be read before the
    // list arrives.
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, step.closesAfter);
  }
  EXPECT_EQ(localIp.value(), std::nullopt);  // read again once the network settled
  clock.advance(state::ConnectivityWatcher::kSettleDelay);
  EXPECT_EQ(localIp.value(), std::optional<std::string>("10.0.0.9"));
}

}  // namespace
}  // namespace nerovik::desktop
