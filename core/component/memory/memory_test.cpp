/*
 * Checks that the process can measure itself, with a virtual size no smaller than the resident
 * one, and that a negative pid fails.
 */
#include "component/memory/memory.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace tarsel::component::memory {
namespace {

TEST(MemoryTest, ReadsOwnProcessAndFailsForAMissingOne) {
  auto self = GetMemoryInfo(::getpid());
  ASSERT_TRUE(self.ok()) << self.error().text();
  EXPECT_GT(self->RSS, 0u);
  EXPECT_GE(self->VMS, self->RSS);
  EXPECT_FALSE(GetMemoryInfo(-5).ok());
}

}  // namespace
}  // namespace tarsel::component::memory
