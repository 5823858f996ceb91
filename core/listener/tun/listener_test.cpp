#include "listener/tun/listener.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <filesystem>
#include <thread>

#include "component/dialer/options.h"
#include "platform/tundevice/tun_device.h"

namespace tarsel::listener::tun {
namespace {

namespace dev = platform::tundevice;

class OtherFinder : public component::dialer::InterfaceFinder {
 public:
  std::string FindInterfaceName(const boost::asio::ip::address&) override { return "eth9"; }
};

class TunListenerFailures : public ::testing::Test {
 protected:
  void TearDown() override {
    dev::SetOpenerForTest({});
    component::dialer::SetDefaultInterfaceFinder(nullptr);
  }
  Result<std::unique_ptr<Listener>> Start(config::Tun settings) {
    settings.Enable = true;
    return Listener::New(settings, nullptr, {}, boost::asio::make_strand(io_));
  }
  boost::asio::io_context io_;
};

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

TEST_F(TunListenerFailures, FailLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(config::Tun&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"file descriptor", [](config::Tun& t) { t.FileDescriptor = 5; },
       "configure tun interface: invalid argument"},
      {"uid range", [](config::Tun& t) { t.IncludeUIDRange = {"10"}; },
       "parse include_uid_range: missing ':' in range: 10"},
      {"bad hardware address", [](config::Tun& t) { t.IncludeMACAddress = {"00:00:5e:00:53"}; },
       "parse include_mac_address: address 00:00:5e:00:53: invalid MAC address"},
      {"bad excluded hardware address",
       [](config::Tun& t) {
         t.ExcludeMACAddress = {"00:00:5e:00:53:01", "0000.5e00.53"};
       },
       "parse exclude_mac_address: address 0000.5e00.53: invalid MAC address"},
      {"hijack without port", [](config::Tun& t) { t.DNSHijack = {"udp://any"}; },
       "parse dns-hijack url error: invalid ip:port \"0.0.0.0\": missing port"},
  };
  for (const Case& c : cases) {
    config::Tun settings;
    settings.AutoDetectInterface = true;
    c.change(settings);
    const size_t descriptors = OpenDescriptors();
    auto started = Start(settings);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error().text(), c.error);
    EXPECT_EQ(OpenDescriptors(), descriptors) << c.name << ": a descriptor stays open";
    EXPECT_EQ(component::dialer::DefaultInterfaceFinder(), nullptr)
        << c.name << ": the finder is taken back";
  }
}

TEST_F(TunListenerFailures, OnlyOneListenerMayDetectTheInterface) {
  auto first = std::make_shared<OtherFinder>();
  component::dialer::SetDefaultInterfaceFinder(first);
  bool opened = false;
  dev::SetOpenerForTest([&](const dev::DeviceSettings&) {
    opened = true;
    return dev::OpenResult{nullptr, "not reached"};
  });
  config::Tun settings;
  settings.AutoDetectInterface = true;
  auto started = Start(settings);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "not allowed two tun listener using auto-detect-interface");
  EXPECT_EQ(component::dialer::DefaultInterfaceFinder(), first) << "the first keeps the slot";
  EXPECT_FALSE(opened) << "no device for the refused listener";
}

TEST_F(TunListenerFailures, OnlySlowDeviceFailuresAreRetried) {
  for (auto [delay, attempts] : {std::pair{std::chrono::milliseconds(200), 1},
                                 std::pair{std::chrono::milliseconds(1100), 3}}) {
    int calls = 0;
    dev::SetOpenerForTest([&, d = delay](const dev::DeviceSettings& s) {
      ++calls;
      EXPECT_EQ(s.name, "Oskel");
      EXPECT_EQ(s.mtu, 9000u);
      std::this_thread::sleep_for(d);
      return dev::OpenResult{nullptr, "busy"};
    });
    auto started = Start(config::Tun{});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "configure tun interface: busy");
    EXPECT_EQ(calls, attempts);
  }
}

}  // namespace
}  // namespace tarsel::listener::tun
