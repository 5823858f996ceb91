// The configured routing and process-lookup modes and the tunnel's forms of them, both ways.
#include <gtest/gtest.h>

#include "config/general.h"

namespace tarsel::config {
namespace {

TEST(ModeConversion, EachConfiguredModeHasItsTunnelFormAndBack) {
  struct RoutingCase {
    TunnelModeValue configured;
    tunnel::TunnelMode engine;
  };
  const RoutingCase routing[] = {{TunnelModeValue::Global, tunnel::Global},
                                 {TunnelModeValue::Rule, tunnel::Rule},
                                 {TunnelModeValue::Direct, tunnel::Direct}};
  for (const auto& c : routing) {
    EXPECT_EQ(ToTunnel(TunnelMode{c.configured}), c.engine) << c.engine.String();
    EXPECT_EQ(FromTunnel(c.engine).value, c.configured) << c.engine.String();
  }
  struct LookupCase {
    FindProcessModeValue configured;
    tunnel::FindProcessMode engine;
  };
  const LookupCase lookup[] = {{FindProcessModeValue::Always, tunnel::FindProcessAlways},
                               {FindProcessModeValue::Strict, tunnel::FindProcessStrict},
                               {FindProcessModeValue::Off, tunnel::FindProcessOff}};
  for (const auto& c : lookup) {
    EXPECT_EQ(ToTunnel(FindProcessMode{c.configured}), c.engine) << c.engine.value();
    EXPECT_EQ(FromTunnel(c.engine).value, c.configured) << c.engine.value();
  }
  // A tunnel value outside the known ones reads back as the default of each.
  EXPECT_EQ(FromTunnel(tunnel::TunnelMode(7)).value, TunnelModeValue::Rule);
  EXPECT_EQ(FromTunnel(tunnel::FindProcessMode(7)).value, FindProcessModeValue::Strict);
}

}  // namespace
}  // namespace tarsel::config
