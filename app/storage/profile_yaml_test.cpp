/*
 * Feeds profileYamlToMap one small subscription, checked by the type of each value as well as its
 * content, and a table of texts that it must refuse with an exception.
 */
#include "app/storage/profile_yaml.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nerovik::storage {
namespace {

TEST(ProfileYamlTest, ReadsASubscriptionWithYaml12Scalars) {
  const auto map = profileYamlToMap(
      "mixed-port: 7890\n"
      "allow-lan: yes\n"  // a text in YAML 1.2, not a boolean
      "ipv6: false\n"
      "port: 0x10\n"
      "proxies:\n"
      "  - {name: a, type: ss, port: 8388, cipher: aes-128-gcm}\n"
      "rules:\n  - MATCH,DIRECT\n");
  EXPECT_EQ(map["mixed-port"], 7890);
  EXPECT_EQ(map["allow-lan"], "yes");
  EXPECT_EQ(map["ipv6"], false);
  EXPECT_EQ(map["port"], 16);
  EXPECT_EQ(map["proxies"][0]["port"], 8388);
  EXPECT_EQ(map["rules"][0], "MATCH,DIRECT");
  EXPECT_EQ(map.begin().key(), "mixed-port");  // document order kept
}

TEST(ProfileYamlTest, RefusesWhatIsNotOneMapping) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each line lists the one before it ten times: a holds 10 scalars, b stands for 100 and k for 10
  // to the power of 11, all from less than a kilobyte of text.
  for (char c = 'b'; c <= 'k'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i)
      laughs += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    laughs += "]\n";
  }
  // The brackets of the deep case are balanced, so it is refused for its depth and not for broken
  // syntax.
  const std::vector<Case> cases = {
      {"list", "- a\n- b\n"},
      {"scalar", "just text"},
      {"empty", ""},
      {"two documents", "a: 1\n---\nb: 2\n"},
      {"broken", "a: [1, 2\n"},
      {"deep", std::string(10000, '[') + std::string(10000, ']')},
      {"alias bomb", laughs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(profileYamlToMap(c.text), std::runtime_error);
  }
}

}  // namespace
}  // namespace nerovik::storage
