/*
 * Checks in one table whether the support channels drawn from a configuration count as a way to
 * contact support.
 */
#include "app/panel/support_channels.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nerovik::panel {
namespace {

TEST(SupportChannels, WhichConfigurationsOfferSupport) {
  struct Case {
    const char* title;
    std::optional<const char*> config;
    bool offered;
  };
  // A missing "chatwoot" key keeps the built-in chat, while an empty object leaves none. The
  // support page cases use the empty object so that the page alone decides the outcome.
  const std::vector<Case> cases = {
      {"none: the built-in chat", std::nullopt, true},
      {"no chat object: the built-in chat", R"({})", true},
      {"a chat without a token", R"({"chatwoot": {"base_url": "https://chat.example"}})", false},
      {"no chat but a support page",
       R"({"chatwoot": {}, "support_url": "https://help.example/desk"})", true},
      {"no chat and a page that is not on the web",
       R"({"chatwoot": {}, "support_url": "ftp://help.example/"})", false},
      {"no chat and a page without a host", R"({"chatwoot": {}, "support_url": "https://"})",
       false},
  };
  for (const auto& c : cases) {
    std::optional<RemoteConfig> config;
    // nullopt stays "no configuration at all", which takes another path than the parsed "{}".
    if (c.config) config = RemoteConfig::fromJson(nlohmann::ordered_json::parse(*c.config));
    EXPECT_EQ(shell::canContactSupport(supportChannels(config)), c.offered) << c.title;
  }
}

}  // namespace
}  // namespace nerovik::panel
