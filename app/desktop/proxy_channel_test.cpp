// The system proxy asked for over the "proxy" channel: the app's serial requests reach the
// plug-in end, which alone changes the desktop's setting.
#include "app/desktop/proxy_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "app/desktop/desktop_system_proxy.h"
#include "app/runtime/settle.h"
#include "platform/systemproxy/fake_system_proxy.h"
#include "runner/host/method_messenger.h"

namespace nerovik::desktop {
namespace {

struct Outcome {
  bool done = false;
  std::optional<bool> value;
  std::optional<std::string> error;
};

QCoro::Task<> capture(QCoro::Task<std::optional<bool>> task, std::shared_ptr<Outcome> out) {
  try {
    out->value = co_await std::move(task);
  } catch (const std::exception& failure) {
    out->error = failure.what();
  }
  out->done = true;
}

// Runs the event loop until `task` ended (the channel answers from the loop).
std::shared_ptr<Outcome> finish(QCoro::Task<std::optional<bool>> task) {
  auto out = std::make_shared<Outcome>();
  capture(std::move(task), out);
  runtime::runUntil([&] { return out->done; }, 5'000);
  return out;
}

struct ChannelRig {
  int argc = 1;
  char name[5] = "test";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  host::MethodMessenger messenger;
  ::platform::systemproxy::FakeSystemProxy setting;
  std::vector<int> ownPorts;
  DesktopSystemProxy desktop{setting, [this](std::uint16_t port) { ownPorts.push_back(port); }};
  std::unique_ptr<ProxyChannel> plugin = std::make_unique<ProxyChannel>(messenger, desktop);
  ChannelSystemProxy channel{messenger, desktop};
  state::SystemProxy proxy{channel};
};

TEST(ProxyChannelTest, StartAndStopReachTheSettingThroughThePlugin) {
  ChannelRig rig;
  const auto started = finish(rig.proxy.start(7890, {"localhost", "*.lan"}));
  EXPECT_EQ(started->value, std::optional<bool>(true)) << started->error.value_or("");
  EXPECT_TRUE(rig.setting.setting.enabled);
  EXPECT_EQ(rig.setting.setting.port, 7890);
  EXPECT_EQ(rig.setting.setting.bypass, (std::vector<std::string>{"localhost", "*.lan"}));

  const auto stopped = finish(rig.proxy.stop());
  EXPECT_EQ(stopped->value, std::optional<bool>(true));
  EXPECT_FALSE(rig.setting.setting.enabled);
  // The stop read the setting first (still this app's) and then asked the plug-in.
  EXPECT_EQ(rig.setting.calls, (std::vector<std::string>{"enable 7890", "read", "disable"}));
  EXPECT_EQ(rig.ownPorts, (std::vector<int>{7890, 0}));
}

TEST(ProxyChannelTest, ARefusalIsTheCallersFailureAndNoPluginAnswersNone) {
  ChannelRig rig;
  rig.setting.fail_with = "the proxy settings are locked";
  const auto refused = finish(rig.proxy.start(7890, {}));
  EXPECT_EQ(refused->error, "the proxy settings are locked");
  rig.setting.fail_with.reset();
  const auto next = finish(rig.proxy.start(7891, {}));  // the chain goes on
  EXPECT_EQ(next->value, std::optional<bool>(true));

  rig.plugin.reset();  // nothing serves the channel any more
  const auto unanswered = finish(rig.channel.startProxy(7892, {}));
  EXPECT_TRUE(unanswered->done);
  EXPECT_EQ(unanswered->value, std::nullopt);
  EXPECT_EQ(unanswered->error, std::nullopt);
  EXPECT_EQ(rig.setting.setting.port, 7891);

  // A call without a port is refused by the plug-in end.
  std::optional<host::MethodReply> reply;
  rig.plugin = std::make_unique<ProxyChannel>(rig.messenger, rig.desktop);
  rig.messenger.Invoke(ProxyChannel::kChannel, host::MethodCall{"StartProxy", QVariant()},
                       [&reply](host::MethodReply answer) { reply = std::move(answer); });
  ASSERT_TRUE(runtime::runUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(reply->kind, host::MethodReply::Kind::error);
  EXPECT_EQ(rig.setting.setting.port, 7891);
}

}  // namespace
}  // namespace nerovik::desktop
