#pragma once
// The fixture of the configuration parser's tests: parsing holds the parse lock, and the
// system's IPv6 check is skipped for the test's duration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "config/config.h"

namespace tarsel::config::testing {

class ParseFixture : public ::testing::Test {
 protected:
  void SetUp() override { setenv("SKIP_SYSTEM_IPV6_CHECK", "true", 1); }
  void TearDown() override { unsetenv("SKIP_SYSTEM_IPV6_CHECK"); }

  Result<std::unique_ptr<Config>> ParseYAML(const std::string& text) {
    std::lock_guard lock(ParseLock());
    return Parse(text);
  }
};

}  // namespace tarsel::config::testing
