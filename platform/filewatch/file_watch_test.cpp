#include "platform/filewatch/file_watch.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace platform::filewatch {
namespace {

using namespace std::chrono_literals;

class FileWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("filewatch_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static void Append(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::app) << text;
  }

  std::unique_ptr<Watcher> Start(const std::filesystem::path& path) {
    std::error_code ec;
    auto watcher = Watch(
        path, [this] { ++calls_; }, kDefaultDelay, ec);
    EXPECT_TRUE(watcher) << ec.message();
    return watcher;
  }

  std::filesystem::path dir_;
  std::atomic<int> calls_{0};
};

TEST_F(FileWatchTest, OneCallbackPerBurstOfWritesAfterTheLastOne) {
  const auto file = dir_ / "list.yaml";
  Append(file, "a");
  auto watcher = Start(file);
  // Five writes 30 ms apart: each restarts the delay, so nothing fires within the burst.
  for (int i = 0; i < 5; ++i) {
    Append(file, "b");
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_EQ(calls_.load(), 0);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(calls_.load(), 1);
  // A second burst later is a second change.
  Append(file, "c");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(calls_.load(), 2);
}

TEST_F(FileWatchTest, SeesReplacementAndCreationButNotOtherFiles) {
  const auto file = dir_ / "list.yaml";
  auto watcher = Start(file);  // the file does not exist yet
  Append(dir_ / "other.yaml", "x");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls_.load(), 0);

  Append(file, "created");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls_.load(), 1);

  Append(dir_ / "list.yaml.tmp", "replaced");
  std::filesystem::rename(dir_ / "list.yaml.tmp", file);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls_.load(), 2);
}

TEST_F(FileWatchTest, NoCallbackAfterTheWatcherIsGoneAndMissingDirectoryFails) {
  const auto file = dir_ / "list.yaml";
  auto watcher = Start(file);
  Append(file, "a");
  watcher.reset();  // before the delay has passed
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls_.load(), 0);

  std::error_code ec;
  EXPECT_FALSE(Watch(
      dir_ / "missing" / "list.yaml", [] {}, kDefaultDelay, ec));
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace platform::filewatch
