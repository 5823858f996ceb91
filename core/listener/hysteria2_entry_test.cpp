// A re-applied "hysteria2" listener entry keeps the running server only when every value is the
// same, its rendezvous settings included.
#include <gtest/gtest.h>

#include "common/structure/value.h"
#include "listener/parse.h"

namespace tarsel::listener {
namespace {

std::shared_ptr<constant::InboundConfig> EntryConfig(const std::string& yaml) {
  auto v = common::structure::FromYAML(yaml);
  EXPECT_TRUE(v) << v.error().text();
  auto l = ParseListener(*v);
  EXPECT_TRUE(l) << l.error().text();
  return (*l)->Config();
}

TEST(Hysteria2Entry, EveryRealmOptionTakesPartInTheComparison) {
  const std::string base =
      "{name: h, type: hysteria2, port: 1, users: {a: b}, certificate: c, private-key: k, "
      "realm-opts: {enable: true, "
      "server-url: 'https://realm.example', token: t, realm-id: r, stun-servers: ['s:3478']";
  const auto running = EntryConfig(base + "}}");
  EXPECT_TRUE(running->Equal(*EntryConfig(base + "}}")));
  for (const char* changed :
       {", token: u", ", realm-id: q", ", stun-servers: ['s:3479']", ", sni: other.example",
        ", skip-cert-verify: true", ", name-cert-verify: n.example", ", fingerprint: chrome",
        ", certificate: c.pem", ", private-key: k.pem", ", alpn: [h2]", ", proxy: DIRECT"}) {
    EXPECT_FALSE(running->Equal(*EntryConfig(base + changed + "}}"))) << changed;
  }
}

}  // namespace
}  // namespace tarsel::listener
