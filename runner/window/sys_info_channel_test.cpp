#include "runner/window/sys_info_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <optional>

namespace nerovik::runner {
namespace {

std::optional<host::MethodReply> Call(host::MethodMessenger& messenger, const std::string& method) {
  std::optional<host::MethodReply> result;
  messenger.Invoke(SysInfoChannel::kName, {method, {}}, [&](host::MethodReply r) { result = r; });
  QCoreApplication::processEvents();
  return result;
}

TEST(SysInfoChannelTest, AnswersGpuNameAndNothingElse) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  host::MethodMessenger messenger;
  {
    SysInfoChannel channel(messenger, [] { return std::string("Radeon RX \xc3\xa9"); });
    auto gpu = Call(messenger, "gpuName");
    ASSERT_TRUE(gpu);
    EXPECT_EQ(gpu->kind, host::MethodReply::Kind::success);
    EXPECT_EQ(gpu->value.toString().toStdString(), "Radeon RX \xc3\xa9");
    for (const char* other : {"gpuname", "GPUNAME", "osVersion", ""}) {
      auto reply = Call(messenger, other);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->kind, host::MethodReply::Kind::notImplemented) << other;
    }
  }
  // The channel closes with its owner.
  auto after = Call(messenger, "gpuName");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->kind, host::MethodReply::Kind::notImplemented);
}

TEST(SysInfoChannelTest, NoAdapterIsSuccessWithEmptyText) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  host::MethodMessenger messenger;
  SysInfoChannel channel(messenger, [] { return std::string(); });
  auto gpu = Call(messenger, "gpuName");
  ASSERT_TRUE(gpu);
  EXPECT_EQ(gpu->kind, host::MethodReply::Kind::success);
  EXPECT_EQ(gpu->value.toString(), "");
}

}  // namespace
}  // namespace nerovik::runner
