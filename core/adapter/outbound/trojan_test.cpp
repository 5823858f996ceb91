// Building "trojan" entries: the checks of the constructor.
#include <gtest/gtest.h>

#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/structure/value.h"

namespace tarsel::adapter::outbound {
namespace {

// `extra` follows the password member directly, so it is empty or begins with a comma. The fixed
// server and port explain "example.com:443" in the expected errors.
auto Build(const std::string& extra) {
  return ParseEntryForTest(
      R"({"name":"t","type":"trojan","server":"example.com","port":443,"password":"p")" + extra +
      "}");
}

TEST(TrojanEntry, ConstructorChecks) {
  // Has no leading comma, so each case that uses it supplies one.
  const std::string reality =
      R"("reality-opts":{"public-key":"SdQmg4ihPyCmVgtvwXFSyf6qr7EvEcWdZf6HSUkvfXo","short-id":"01"})";
  struct Case {
    std::string extra;
    std::string want;  // empty: builds
  };
  // `want` has three forms: empty when the entry must build, "*" when any error will do, and
  // otherwise the exact error text. The enabled "ss-opts" case with a password and no method
  // builds because NewTrojan fills in "AES-128-GCM".
  const Case cases[] = {
      {"", ""},
      {R"(,"network":"ws","ws-opts":{"path":"/x"})", ""},
      {R"(,"network":"h2")", ""},  // not a transport of this adapter: plain TLS
      {"," + reality + R"(,"client-fingerprint":"chrome")", ""},
      {R"(,"shadow-tls-opts":{"password":"x"},)" + reality,
       "security modes are mutually exclusive: ShadowTLS, REALITY"},
      {R"(,"shadow-tls-opts":{"password":"x"})", ""},
      {R"(,"shadow-tls-opts":{"password":"x"},"network":"ws")", ""},
      {R"(,"jls-opts":{"username":"u","password":"x"})", ""},
      {R"(,"jls-opts":{"username":"u","password":"x"},"network":"ws")", ""},
      {R"(,"jls-opts":{"username":"","password":"x"})", "jls: username is required"},
      {R"(,"jls-opts":{"username":"u","password":"x"},)" + reality,
       "security modes are mutually exclusive: JLS, REALITY"},
      {R"(,"restls-opts":{"password":"y","version-hint":"tls13"})",
       "trojan example.com:443: restls: protocol not supported by this build"},
      {R"(,"restls-opts":{"password":"y","version-hint":"tls10"})",
       "invalid version hint: should be either tls12 or tls13"},
      {R"(,"network":"grpc","grpc-opts":{"grpc-service-name":"svc","max-streams":4})", ""},
      {R"(,"ss-opts":{"enabled":true})", "empty password"},
      {R"(,"ss-opts":{"enabled":true,"password":"x"})", ""},
      {R"(,"ss-opts":{"enabled":true,"password":"x","method":"no-such-method"})", "*"},
  };
  for (const Case& c : cases) {
    auto built = Build(c.extra);
    if (c.want.empty()) {
      EXPECT_TRUE(built.ok()) << c.extra << ": " << built.error().text();
    } else if (c.want == "*") {
      EXPECT_FALSE(built.ok()) << c.extra;
    } else {
      // Stops the whole table, unlike the EXPECT checks, because the next line reads an error that
      // must exist.
      ASSERT_FALSE(built.ok()) << c.extra;
      EXPECT_EQ(built.error().text(), c.want) << c.extra;
    }
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
