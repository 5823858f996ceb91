// How a DNS-over-HTTPS upstream shows its URL: the password masked, nothing else changed.
#include <gtest/gtest.h>

#include "dns/doh_client.h"

namespace tarsel::dns {
namespace {

TEST(DoHAddress, PasswordIsMaskedAndTheRestKept) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"https://u:secret@dns.example/dns-query", "https://u:xxxxx@dns.example/dns-query"},
      {"https://u:p@ss@dns.example/q", "https://u:xxxxx@dns.example/q"},
      {"https://u:secret@[2001:db8::1]:8443/q", "https://u:xxxxx@[2001:db8::1]:8443/q"},
      {"https://user@dns.example:8443/q", "https://user@dns.example:8443/q"},
      {"https://[2001:db8::1]:8443/q", "https://[2001:db8::1]:8443/q"},
      {"https://dns.example/a:b@c", "https://dns.example/a:b@c"},
      {"https://dns.example/q?x=a:b@c", "https://dns.example/q?x=a:b@c"},
      {"http://u:@dns.example/q", "http://u:xxxxx@dns.example/q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskURLPassword(c.url), c.shown) << c.url;
    EXPECT_EQ(newDoHClient(c.url, nullptr, false, {}, nullptr, "")->Address(), c.shown) << c.url;
  }
}

}  // namespace
}  // namespace tarsel::dns
