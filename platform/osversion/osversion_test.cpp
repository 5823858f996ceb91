/*
 * Checks the system query against the release string that uname itself reports.
 */
#include "platform/osversion/osversion.h"

#include <sys/utsname.h>

#include <string>

#include <gtest/gtest.h>

namespace nerovik::platform::osversion {
namespace {

TEST(OsVersionTest, LinuxReportsKernelRelease) {
  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  const Version v = NewSystemVersionQuery()->Query();
  // The trailing dot matters: without it a wrong 6.1 would also match a release of 6.10.
  const std::string expected_prefix = std::to_string(v.major) + "." + std::to_string(v.minor) + ".";
  EXPECT_GT(v.major, 0u);
  EXPECT_EQ(std::string(name.release).rfind(expected_prefix, 0), 0u) << name.release;
}

}  // namespace
}  // namespace nerovik::platform::osversion
