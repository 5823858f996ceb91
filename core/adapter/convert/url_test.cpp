#include "adapter/convert/url.h"

#include <gtest/gtest.h>

namespace tarsel::adapter::convert {
namespace {

TEST(ParseURL, SplitsLinksBoostURLRefuses) {
  struct Case {
    std::string link;
    std::string scheme, user, password, hostname, port, path, query, fragment;
  };
  for (const Case& tc : std::vector<Case>{
           {"SS://YWVz+=@h.test:8388/?plugin=a;b#Hong Kong 01 🇭🇰", "ss", "YWVz+=", "", "h.test",
            "8388", "/", "plugin=a;b", "Hong Kong 01 🇭🇰"},
           {"vless://id@[2001:db8::1]:443?x=1", "vless", "id", "", "2001:db8::1", "443", "", "x=1",
            ""},
           {"http://u:p%3Aq@h:80", "http", "u", "p:q", "h", "80", "", "", ""},
           {"socks://a@b@h:1", "socks", "a@b", "", "h", "1", "", "", ""},
           {"ss://::1:8388", "ss", "", "", "::1", "8388", "", "", ""},
           {"hy2://h:/p%20q", "hy2", "", "", "h", "", "/p q", "", ""},
           {"trojan://pw@h:443#a%23b", "trojan", "pw", "", "h", "443", "", "", "a#b"},
       }) {
    Result<URL> url = ParseURL(tc.link);
    ASSERT_TRUE(url.ok()) << tc.link << ": " << url.error().text();
    EXPECT_EQ(url->scheme, tc.scheme) << tc.link;
    EXPECT_EQ(url->username, tc.user) << tc.link;
    EXPECT_EQ(url->password, tc.password) << tc.link;
    EXPECT_EQ(url->Hostname(), tc.hostname) << tc.link;
    EXPECT_EQ(url->Port(), tc.port) << tc.link;
    EXPECT_EQ(url->path, tc.path) << tc.link;
    EXPECT_EQ(url->raw_query, tc.query) << tc.link;
    EXPECT_EQ(url->fragment, tc.fragment) << tc.link;
  }
}

TEST(ParseURL, RefusesWhatCannotBeRead) {
  for (std::string_view link :
       {"ss://h:12a", "ss://[::1", "ss://[::1]x", "ss://u%zz@h:1", "ss://h:1/%4", "ss://h:1#%",
        "ss://h\x01:1", "ss://a b@h:1", "ss://h{x}:1", ":no-scheme", "ss://u^@h:1"}) {
    EXPECT_FALSE(ParseURL(link).ok()) << link;
  }
}

TEST(ParseURL, WritesBackWithEscaping) {
  struct Case {
    std::string link, want;
  };
  for (const Case& tc : std::vector<Case>{
           {"/chat", "/chat"},
           {"/a%20b?x=1#f%20g", "/a%20b?x=1#f%20g"},
           {"ss://u%40:p@h:1/p?q", "ss://u%40:p@h:1/p?q"},
       }) {
    Result<URL> url = ParseURL(tc.link);
    ASSERT_TRUE(url.ok()) << tc.link;
    EXPECT_EQ(url->String(), tc.want);
  }
  Result<URL> url = ParseURL("x://us%2Fer:p%40ss@h:1");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->EscapedUserInfo(), "us%2Fer:p%40ss");
}

TEST(ParseQuery, ReadsLikeAFormAndDropsBrokenPairs) {
  const QueryValues q = ParseQuery("b=2&a=1+%2B&a=x&bad=%zz&semi=a;b&flag&=v&&c=");
  EXPECT_EQ(QueryGet(q, "a"), "1 +");
  EXPECT_EQ(q.at("a"), (std::vector<std::string>{"1 +", "x"}));
  EXPECT_EQ(QueryGet(q, "b"), "2");
  EXPECT_EQ(QueryGet(q, "flag"), "");
  EXPECT_TRUE(q.contains("flag"));
  EXPECT_FALSE(q.contains("bad"));
  EXPECT_FALSE(q.contains("semi"));
  EXPECT_EQ(QueryGet(q, ""), "v");
  EXPECT_EQ(QueryGet(q, "missing"), "");
  EXPECT_EQ(EncodeQuery(ParseQuery("z=1&a=b+c&a=%2F%26")), "a=b+c&a=%2F%26&z=1");
  EXPECT_EQ(PathUnescape("a%2Fb+c"), "a/b+c");
  EXPECT_EQ(PathUnescape("a%2"), std::nullopt);
}

}  // namespace
}  // namespace tarsel::adapter::convert
