// Setting a group's choice from outside: every group kind that offers the choice is reached
// through the one interface, the others are left alone.
#include "hub/executor/selectable.h"

#include <gtest/gtest.h>

#include "adapter/outbound/direct.h"
#include "adapter/outboundgroup/fallback.h"
#include "adapter/outboundgroup/load_balance.h"
#include "adapter/outboundgroup/selector.h"
#include "adapter/outboundgroup/urltest.h"
#include "adapter/proxy.h"
#include "constant/fake_proxy_for_test.h"
#include "constant/provider/fake_proxy_provider_for_test.h"

namespace tarsel::hub::executor {
namespace {

namespace group = adapter::outboundgroup;
using constant::provider::testing::FakeProxyProvider;
using constant::testing::FakeProxy;

const std::string kUrl = "http://test.example/generate_204";

group::GroupBaseOption TwoMembers() {
  group::GroupBaseOption o;
  o.Name = "G";
  o.EmptyFallback = std::make_shared<FakeProxy>("COMPATIBLE");
  o.Providers = {std::make_shared<FakeProxyProvider>(
      "fake",
      FakeProxyProvider::ProxyList{std::make_shared<FakeProxy>("A"),
                                   std::make_shared<FakeProxy>("B")},
      constant::provider::VehicleType::File, kUrl)};
  return o;
}

TEST(SelectableTest, TheGroupsThatOfferAChoiceTakeItTheOthersAreLeftAlone) {
  struct Case {
    std::string kind;
    std::shared_ptr<group::GroupBase> group;  // null: a plain adapter
    bool selectable;
  };
  const group::AutoGroupOption automatic{false, kUrl, "*"};
  const Case cases[] = {
      {"selector", group::NewSelector("", TwoMembers(), false, kUrl).value(), true},
      {"fallback", group::NewFallback(TwoMembers(), automatic).value(), true},
      {"url-test", group::NewURLTest(0, TwoMembers(), automatic).value(), true},
      {"load-balance", group::NewLoadBalance("round-robin", TwoMembers(), false, kUrl).value(),
       false},
      {"direct", nullptr, false},
  };
  for (const Case& c : cases) {
    std::shared_ptr<constant::ProxyAdapter> adapter = c.group;
    if (!adapter) {
      adapter = adapter::outbound::NewDirectWithOption(adapter::outbound::DirectOption{});
    }
    const auto proxy = adapter::NewProxy(adapter);
    EXPECT_EQ(SelectAble(*proxy), c.selectable) << c.kind;
    EXPECT_EQ(ForceSet(*proxy, "B"), c.selectable) << c.kind;
    if (!c.selectable) {
      EXPECT_FALSE(Set(*proxy, "missing")) << c.kind;
      continue;
    }
    EXPECT_EQ(c.group->Now(), "B") << c.kind;
    EXPECT_EQ(Set(*proxy, "missing").text(), "proxy not exist") << c.kind;
    EXPECT_FALSE(Set(*proxy, "A")) << c.kind;
    EXPECT_EQ(c.group->Now(), "A") << c.kind;
  }
}

}  // namespace
}  // namespace tarsel::hub::executor
