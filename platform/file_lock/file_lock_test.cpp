#include "platform/file_lock/file_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace platform::file_lock {
namespace {

std::filesystem::path TempDir() {
  auto dir = std::filesystem::temp_directory_path() /
             ("nv-file-lock-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The lock is between processes, so the second taker runs in a child process.
bool ChildCanLock(const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(TryLockExclusive(path) ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLockTest, CreatesEmptiesAndExcludesOtherProcessesUntilReleased) {
  auto path = (TempDir() / "Nerovik.lock").string();
  { std::ofstream(path) << "old content"; }
  auto lock = TryLockExclusive(path);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_FALSE(ChildCanLock(path));
  lock.reset();
  EXPECT_TRUE(ChildCanLock(path));
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(FileLockTest, MissingFolderGivesNoLock) {
  EXPECT_EQ(TryLockExclusive((TempDir() / "missing" / "Nerovik.lock").string()), nullptr);
}

}  // namespace
}  // namespace platform::file_lock
