#include <gtest/gtest.h>

#include "config/config.h"
#include "hub/executor/executor.h"

namespace tarsel::hub::executor {
TEST(Probe, ParsedConfigExit) {
  auto cfg = config::Parse("mode: global\n");
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(ApplyConfig(**cfg, true));
}
}  // namespace tarsel::hub::executor
