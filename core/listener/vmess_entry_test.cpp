// The "vmess" entry of the "listeners" section: what decodes, and the transports this build
// does not carry, which are refused by name instead of being served over TCP.
#include <gtest/gtest.h>

#include "common/structure/value.h"
#include "listener/parse.h"

namespace tarsel::listener {
namespace {

TEST(VmessEntry, DecodesAndRefusesTransportsNotBuilt) {
  struct Case {
    std::string yaml;
    std::string want;  // empty: decodes
  };
  const std::string head = "{name: t, type: vmess, port: 1, users: [{uuid: u, alterId: 1}]";
  const Case cases[] = {
      {head + "}", ""},
      {head + ", ws-path: /x, grpc-service-name: g}", ""},
      {head + ", mkcp-config: {enable: false}, mekya-config: {enable: false}}", ""},
      {head + ", mkcp-config: {enable: true, mtu: 1350}}",
       "mkcp-config is not supported by this build"},
      {head + ", mekya-config: {enable: true, url: 'https://example.com/m'}}",
       "mekya-config is not supported by this build"},
  };
  for (const Case& c : cases) {
    auto v = common::structure::FromYAML(c.yaml);
    ASSERT_TRUE(v) << v.error().text();
    auto parsed = ParseListener(*v);
    if (c.want.empty()) {
      EXPECT_TRUE(parsed) << c.yaml << ": " << (parsed ? "" : parsed.error().text());
    } else {
      ASSERT_FALSE(parsed) << c.yaml;
      EXPECT_EQ(parsed.error().text(), c.want);
    }
  }
}

}  // namespace
}  // namespace tarsel::listener
