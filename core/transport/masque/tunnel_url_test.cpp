// URI templates of the tunnel: the HTTP/3 authority as written, the HTTP/2 one with a port
// always, and templates with variables refused.
#include "transport/masque/tunnel_url.h"

#include <gtest/gtest.h>

namespace tarsel::transport::masque {
namespace {

TEST(TunnelUrl, AuthoritiesAndRefusedTemplates) {
  struct Case {
    std::string uri_template;
    std::string error;  // prefix
    std::string authority;
    std::string h2_authority;
    std::string path;
  };
  const Case cases[] = {
      {"https://host.example", "", "host.example", "host.example:443", "/"},
      {"https://host.example:8443/ip", "", "host.example:8443", "host.example:8443", "/ip"},
      {"https://[2001:db8::1]", "", "[2001:db8::1]", "[2001:db8::1]:443", "/"},
      {"https://[2001:db8::1]:9000/", "", "[2001:db8::1]:9000", "[2001:db8::1]:9000", "/"},
      {"https://host.example/.well-known/masque/ip/{target}/{ipproto}/",
       "connect-ip: IP flow forwarding not supported", "", "", ""},
      {"https://host.example/{", "connect-ip: malformed URI template", "", "", ""},
      {"host.example", "connect-ip: failed to parse URI: ", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri_template);
    auto url = ParseTunnelTemplate(c.uri_template);
    if (!c.error.empty()) {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error().text().rfind(c.error, 0), 0u) << url.error().text();
      continue;
    }
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->authority, c.authority);
    EXPECT_EQ(url->h2_authority, c.h2_authority);
    EXPECT_EQ(url->path, c.path);
  }
}

}  // namespace
}  // namespace tarsel::transport::masque
