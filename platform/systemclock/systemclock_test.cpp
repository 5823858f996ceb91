#include "platform/systemclock/systemclock.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform::systemclock {
namespace {

// True when CAP_SYS_TIME is neither effective nor permitted any more.
bool DropTimePrivilege() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const uint32_t bit = 1u << CAP_SYS_TIME;  // CAP_SYS_TIME < 32: the first word
  data[0].effective &= ~bit;
  data[0].permitted &= ~bit;
  data[0].inheritable &= ~bit;
  if (syscall(SYS_capset, &header, data) != 0) return false;
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[0].effective & bit) == 0;
}

// The real clock, asked without the privilege, is refused and passes the system's reason on.
// The child asks for the current time, so even a set that went through would not move it.
TEST(SystemClockTest, WithoutThePrivilegeTheSystemRefuses) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!DropTimePrivilege()) _exit(3);
    const std::string error = MakeSystemClock()->Set(std::chrono::system_clock::now());
    _exit(error == "Operation not permitted" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "could not drop CAP_SYS_TIME";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the set was not refused with EPERM";
}

}  // namespace
}  // namespace platform::systemclock
