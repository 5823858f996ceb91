#include "common/convert/rand_host.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "common/convert/user_agent.h"

namespace tarsel::common::convert {
namespace {

TEST(BuiltInLists, HaveTheirSizeAndShape) {
  const auto agents = UserAgents();
  EXPECT_EQ(std::set<std::string_view>(agents.begin(), agents.end()).size(), 250u);
  for (std::string_view agent : agents) {
    EXPECT_TRUE(agent.starts_with("Mozilla/5.0 ")) << agent;
    EXPECT_NE(agent.find("Chrome"), std::string_view::npos) << agent;
  }
  const auto suffixes = HostSuffixes();
  EXPECT_EQ(std::set<std::string_view>(suffixes.begin(), suffixes.end()).size(), 20u);
  for (std::string_view suffix : suffixes) {
    EXPECT_TRUE(suffix.starts_with('.') || suffix.starts_with('-')) << suffix;
  }
}

TEST(RandHost, ShapeAndVariety) {
  const std::regex shape("[a-z0-9]{3}---[a-z0-9]{2}-[a-z0-9]{8}[-.].+");
  std::set<std::string> hosts;
  for (int i = 0; i < 200; ++i) {
    const std::string host = RandHost();
    EXPECT_TRUE(std::regex_match(host, shape)) << host;
    hosts.insert(host);
  }
  EXPECT_EQ(hosts.size(), 200u);
}

TEST(SetUserAgent, FillsOnlyAMissingOrEmptyValue) {
  Header given{{"user-agent", "mine"}};
  SetUserAgent(given);
  EXPECT_EQ(given.size(), 1u);
  EXPECT_EQ(given.begin()->second, "mine");

  for (Header header : {Header{}, Header{{"User-Agent", ""}}, Header{{"Accept", "*/*"}}}) {
    SetUserAgent(header);
    const std::string agent = header.at("User-Agent");
    const auto agents = UserAgents();
    EXPECT_NE(std::find(agents.begin(), agents.end(), agent), agents.end());
  }
}

}  // namespace
}  // namespace tarsel::common::convert
