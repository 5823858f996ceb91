#include "platform/filelock/file_lock.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace platform::filelock {
namespace {

TEST(FileLock, SecondHolderTimesOutUntilFirstReleases) {
  auto dir =
      std::filesystem::path(::testing::TempDir()) / ("filelock_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "locked";
  std::filesystem::remove(path);

  std::error_code ec;
  auto first = Acquire(path, std::chrono::milliseconds(100), ec);
  ASSERT_TRUE(first) << ec.message();

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = Acquire(path, std::chrono::milliseconds(100), ec);
  EXPECT_FALSE(second);
  EXPECT_EQ(ec, std::errc::timed_out);

  first.reset();
  auto third = Acquire(path, std::chrono::milliseconds(100), ec);
  EXPECT_TRUE(third) << ec.message();
}

}  // namespace
}  // namespace platform::filelock
