#include "app/state/connectivity.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "app/state/brightness.h"
#include "app/state/local_address.h"

namespace nerovik::state {
namespace {

using runtime::Millis;

class FakeConnectivity : public ConnectivitySource {
 public:
  Subscription subscribe(Listener listener) override {
    listener_ = std::move(listener);
    return Subscription([this] { listener_ = nullptr; });
  }
  void report(const std::vector<ConnectionKind>& kinds) {
    if (listener_) listener_(kinds);
  }
  bool subscribed() const { return static_cast<bool>(listener_); }

 private:
  Listener listener_;
};

TEST(ConnectivityWatcherTest, ClosesConnectionsUnlessAVpnRemainsAndRereadsTheAddress) {
  runtime::ManualClock clock;
  FakeConnectivity source;
  StateCell<std::optional<std::string>> localIp("localIpProvider", std::string("10.0.0.2"));
  int closes = 0;
  std::string address = "192.168.1.5";
  bool listingFails = false;
  {
    ConnectivityWatcher watcher(
        source, localIp, [&closes] { ++closes; },
        [&address, &listingFails] {
          if (listingFails) throw std::runtime_error("no interfaces");
          return address;
        });
    source.report({ConnectionKind::wifi});
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(localIp.value().has_value());
    clock.advance(Millis(299));
    EXPECT_FALSE(localIp.value().has_value());
    clock.advance(Millis(1));
    EXPECT_EQ(localIp.value(), "192.168.1.5");

    source.report({ConnectionKind::wifi, ConnectionKind::vpn});
    EXPECT_EQ(closes, 1);  // a VPN keeps the connections
    address = "10.8.0.3";
    clock.advance(Millis(300));
    EXPECT_EQ(localIp.value(), "10.8.0.3");

    listingFails = true;
    source.report({ConnectionKind::vpn});
    clock.advance(Millis(300));
    EXPECT_FALSE(localIp.value().has_value());
    source.report({ConnectionKind::none});
  }
  EXPECT_FALSE(source.subscribed());
  EXPECT_EQ(clock.pendingTimers(), 0);  // a watcher gone mid-wait leaves nothing behind
}

TEST(LocalIpAddressTest, PrefersWifiAndWiredThenIpv4) {
  struct Case {
    const char* what;
    std::vector<InterfaceAddresses> interfaces;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, ""},
      {"no addresses", {{"lo", {}}, {"eth0", {}}}, ""},
      {"wired before others",
       {{"docker0", {"172.17.0.1"}}, {"eth0", {"192.168.1.2"}}},
       "192.168.1.2"},
      {"name case ignored", {{"tun0", {"10.8.0.2"}}, {"Wi-Fi", {"192.168.0.7"}}}, "192.168.0.7"},
      {"ipv4 first within the interface", {{"wlan0", {"fe80::1", "192.168.0.9"}}}, "192.168.0.9"},
      {"among equals ipv4 interfaces first",
       {{"tun1", {"fd00::2"}}, {"tun0", {"10.1.0.2"}}},
       "10.1.0.2"},
      {"preferred without an address is passed over",
       {{"eth0", {}}, {"enp3s0", {"192.168.5.5"}}},
       "192.168.5.5"},
      {"only ipv6", {{"eth0", {"2001:db8::5"}}}, "2001:db8::5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(localIpAddress(c.interfaces), c.expected);
  }
}

TEST(LocalIpAddressTest, SystemListHasNoLoopbackAddress) {
  for (const auto& interface : systemInterfaceAddresses())
    for (const auto& address : interface.addresses) {
      EXPECT_NE(address, "127.0.0.1");
      EXPECT_NE(address, "::1");
    }
}

class FixedBrightness : public BrightnessSource {
 public:
  Brightness value = Brightness::dark;
  Brightness current() const override { return value; }
};

TEST(BrightnessHookTest, StoresTheDesktopSetting) {
  FixedBrightness desktop;
  StateCell<std::optional<Brightness>> appBrightness("appBrightnessProvider", std::nullopt);
  int changes = 0;
  auto listener = appBrightness.listen([&changes](const auto&, const auto&) { ++changes; });
  onPlatformBrightnessChanged(desktop, appBrightness);
  onPlatformBrightnessChanged(desktop, appBrightness);  // the same setting again
  EXPECT_EQ(appBrightness.value(), Brightness::dark);
  EXPECT_EQ(changes, 1);
  desktop.value = Brightness::light;
  onPlatformBrightnessChanged(desktop, appBrightness);
  EXPECT_EQ(appBrightness.value(), Brightness::light);
}

}  // namespace
}  // namespace nerovik::state
