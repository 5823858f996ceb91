#include "constant/adapter_type.h"

#include <gtest/gtest.h>

#include "constant/chain.h"
#include "constant/tun_stack.h"

namespace tarsel::constant {
namespace {

TEST(AdapterType, Texts) {
  EXPECT_EQ(String(AdapterType::Direct), "Direct");
  EXPECT_EQ(String(AdapterType::URLTest), "URLTest");
  EXPECT_EQ(String(AdapterType::Http), "Http");
  EXPECT_EQ(String(AdapterType::AnyTLS), "AnyTLS");
  EXPECT_EQ(String(AdapterType::GostRelay), "GostRelay");
  EXPECT_EQ(static_cast<int>(AdapterType::GostRelay), 36);
  EXPECT_EQ(String(static_cast<AdapterType>(37)), "Unknown");
  EXPECT_EQ(String(static_cast<AdapterType>(-1)), "Unknown");
}

TEST(RuleType, Texts) {
  EXPECT_EQ(String(RuleType::Domain), "Domain");
  EXPECT_EQ(String(RuleType::DSCP), "DSCP");
  EXPECT_EQ(String(RuleType::ProcessPathWildcard), "ProcessPathWildcard");
  EXPECT_EQ(String(RuleType::NOT), "NOT");
  EXPECT_EQ(static_cast<int>(RuleType::NOT), 35);
  EXPECT_EQ(String(static_cast<RuleType>(36)), "Unknown");
}

TEST(TUNStack, TextForms) {
  EXPECT_EQ(MarshalText(TUNStack::gVisor), "gVisor");
  EXPECT_EQ(String(TUNStack::Mips), "Mips");
  EXPECT_EQ(String(static_cast<TUNStack>(4)), "unknown");
  auto parsed = UnmarshalText("GVISOR");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, TUNStack::gVisor);
  EXPECT_EQ(*UnmarshalText("mips"), TUNStack::Mips);
  auto bad = UnmarshalText("lwip");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "invalid tun stack");
}

TEST(Chain, Text) {
  EXPECT_EQ(Chain{}.String(), "");
  EXPECT_EQ((Chain{"proxy"}).String(), "proxy");
  EXPECT_EQ((Chain{"proxy", "group A", "group B"}).String(), "group B[proxy]");
}

}  // namespace
}  // namespace tarsel::constant
