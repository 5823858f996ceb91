#pragma once
// The adapter a proxy entry written in JSON builds, through the parser the configuration uses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/structure/value.h"

namespace tarsel::adapter::outbound {

inline Result<std::shared_ptr<Proxy>> ParseEntryForTest(const std::string& json) {
  RegisterProxyTypes();
  Result<common::structure::Value> entry = common::structure::FromJSON(json);
  EXPECT_TRUE(entry.ok()) << json;
  if (!entry) return entry.error();
  return ParseProxy(*entry);
}

}  // namespace tarsel::adapter::outbound
