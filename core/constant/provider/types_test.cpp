#include "constant/provider/types.h"

#include <gtest/gtest.h>

#include "constant/provider/provider.h"  // the interfaces compile on their own

namespace tarsel::constant::provider {
namespace {

TEST(ProviderTypes, TextsAndParsing) {
  EXPECT_EQ(String(VehicleType::Inline), "Inline");
  EXPECT_EQ(String(static_cast<VehicleType>(4)), "Unknown");
  EXPECT_EQ(String(ProviderType::Rule), "Rule");
  EXPECT_EQ(String(RuleBehavior::IPCIDR), "IPCIDR");
  EXPECT_EQ(String(RuleFormat::TRSRule), "TRSRule");
  EXPECT_EQ(Byte(RuleBehavior::Classical), 2);
  EXPECT_EQ(Byte(static_cast<RuleBehavior>(7)), 255);

  EXPECT_EQ(*ParseRuleFormat(""), RuleFormat::YamlRule);
  EXPECT_EQ(*ParseRuleFormat("text"), RuleFormat::TextRule);
  EXPECT_EQ(ParseRuleFormat("YAML").error().text(), "unsupported format type: YAML");
  EXPECT_EQ(*ParseBehavior("ipcidr"), RuleBehavior::IPCIDR);
  EXPECT_EQ(ParseBehavior("Domain").error().text(), "unsupported behavior type: Domain");
}

}  // namespace
}  // namespace tarsel::constant::provider
