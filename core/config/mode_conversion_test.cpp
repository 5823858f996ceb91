// The configured routing and process-lookup modes and the tunnel's forms of them, both ways.
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/general.h"

namespace tarsel::config {
namespace {

template <class Configured, class Value, class Engine>
void ExpectBothWays(const std::vector<std::pair<Value, Engine>>& cases) {
  for (const auto& [configured, engine] : cases) {
    EXPECT_EQ(ToTunnel(Configured{configured}), engine) << engine.value();
    EXPECT_EQ(FromTunnel(engine).value, configured) << engine.value();
  }
}

TEST(ModeConversion, EachConfiguredModeHasItsTunnelFormAndBack) {
  ExpectBothWays<TunnelMode, TunnelModeValue, tunnel::TunnelMode>(
      {{TunnelModeValue::Global, tunnel::Global},
       {TunnelModeValue::Rule, tunnel::Rule},
       {TunnelModeValue::Direct, tunnel::Direct}});
  ExpectBothWays<FindProcessMode, FindProcessModeValue, tunnel::FindProcessMode>(
      {{FindProcessModeValue::Always, tunnel::FindProcessAlways},
       {FindProcessModeValue::Strict, tunnel::FindProcessStrict},
       {FindProcessModeValue::Off, tunnel::FindProcessOff}});
  // A tunnel value outside the known ones reads back as the default of each.
  EXPECT_EQ(FromTunnel(tunnel::TunnelMode(7)).value, TunnelModeValue::Rule);
  EXPECT_EQ(FromTunnel(tunnel::FindProcessMode(7)).value, FindProcessModeValue::Strict);
}

}  // namespace
}  // namespace tarsel::config
