/*
 * Covers the path from a rule code through the caches to a working matcher, using fixture lists
 * encoded into a temporary home directory. Caches and settings are global to the process, so the
 * fixture clears the caches around each test, and tests clear them again after changing a setting
 * or a file. The last test builds matchers directly from records, without files or caches.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "component/geodata/geodata.h"
#include "component/geodata/geodata_fixture.h"
#include "constant/path.h"
#include "support/temp_dir.h"

namespace tarsel::component::geodata {
namespace {

using boost::asio::ip::make_address;

class GeoMatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = constant::GetPath().HomeDir();
    constant::GetPath().SetHomeDir(home_.Path());
    ASSERT_TRUE(
        ENCODE_GEODATA_FIXTURE("GeoSiteList", testing::kGeoSiteText, home_.File("GeoSite.dat")));
    ASSERT_TRUE(ENCODE_GEODATA_FIXTURE("GeoIPList", testing::kGeoIPText, home_.File("GeoIP.dat")));
    // Matchers cached by an earlier test came from another home directory and would otherwise be
    // returned here.
    ClearGeoSiteCache();
    ClearGeoIPCache();
  }
  void TearDown() override {
    ClearGeoSiteCache();
    ClearGeoIPCache();
    // One test leaves an unknown loader name behind, which would make later loads fail.
    SetLoader("memconservative");
    constant::GetPath().SetHomeDir(saved_home_);
  }

  nerovik::testing::TempDir home_{"nv-geo-matchers"};
  std::string saved_home_;
};

TEST_F(GeoMatcherTest, SiteCodes) {
  struct Case {
    std::string code;
    std::vector<std::string> members;
    std::vector<std::string> others;
  };
  // The "cn" list holds a domain with its subdomains, an exact name, the keyword "shop" and a
  // regex that needs a digit. So "x.a.example" matches, while "xa.example", "b.exact.example" and
  // "re.example" do not. "google@ads@cn" asks for both attributes on one record, which no record
  // has, and so matches nothing while still loading.
  const Case cases[] = {
      {"cn",
       {"a.example", "x.a.example", "exact.example", "myshop.org", "re12.example"},
       {"xa.example", "b.exact.example", "MYSHOP.ORG", "re.example"}},
      {" CN", {"a.example"}, {"google.com"}},
      {"cn@ads", {"myshop.org"}, {"a.example", "exact.example"}},
      {"cn@", {"a.example", "exact.example"}, {}},
      {"!cn", {"google.com", "xa.example"}, {"a.example", "myshop.org"}},
      {"google@ads", {"google.com", "mail.google.com"}, {"www.google.cn"}},
      {"google@ads@cn", {}, {"google.com", "www.google.cn"}},
  };
  for (const auto& c : cases) {
    auto m = LoadGeoSiteMatcher(c.code);
    ASSERT_TRUE(m.ok()) << c.code << ": " << m.error().text();
    for (const auto& d : c.members)
      EXPECT_TRUE((*m)->ApplyDomain(d)) << c.code << " has " << d;
    for (const auto& d : c.others)
      EXPECT_FALSE((*m)->ApplyDomain(d)) << c.code << " lacks " << d;
  }
  EXPECT_EQ((*LoadGeoSiteMatcher("cn"))->Count(), 4);
  // Negation changes the answers but not the count, which is still that of the wrapped list.
  EXPECT_EQ((*LoadGeoSiteMatcher("!cn"))->Count(), 4);
  // Both spellings are folded and trimmed to the key "cn", so the very same matcher is handed out;
  // "cn@ads" has its own key.
  EXPECT_EQ(*LoadGeoSiteMatcher("CN"), *LoadGeoSiteMatcher(" cn"));
  EXPECT_NE(*LoadGeoSiteMatcher("cn"), *LoadGeoSiteMatcher("cn@ads"));
  EXPECT_EQ(LoadGeoSiteMatcher("!").error().text(), "country code could not be empty");
  // Splitting at "@" leaves an empty first part, which is refused before any file is read.
  EXPECT_EQ(LoadGeoSiteMatcher("@ads").error().text(), "empty listname in rule: @ads");
  EXPECT_EQ(LoadGeoSiteMatcher("nope").error().text(),
            "failed to decode geodata file: GeoSite.dat, base error: list nope not found in "
            "GeoSite.dat");
}

// Both matcher kinds give the same answers for every code of the fixture (names in lower case:
// only the mph kind compares keywords without case).
TEST_F(GeoMatcherTest, SuccinctAndMphAgreeOnEveryCode) {
  const std::vector<std::string> names = {"a.example",       "x.a.example",  "exact.example",
                                          "myshop.org",      "re12.example", "google.com",
                                          "www.google.cn",   "last.example", "xa.example",
                                          "b.exact.example", "re.example",   "shop"};
  for (const char* code : {"cn", "google", "last", "cn@ads", "google@cn", "!cn"}) {
    SetSiteMatcher("succinct");
    // The cache key does not contain the matcher kind. Without this clear, and the one below, both
    // loads could return the same object and the comparison would prove nothing.
    ClearGeoSiteCache();
    auto succinct = LoadGeoSiteMatcher(code);
    // "hybrid" is stored as "mph".
    SetSiteMatcher("hybrid");
    ClearGeoSiteCache();
    auto mph = LoadGeoSiteMatcher(code);
    ASSERT_TRUE(succinct.ok() && mph.ok()) << code;
    EXPECT_EQ((*succinct)->Count(), (*mph)->Count()) << code;
    for (const auto& n : names)
      EXPECT_EQ((*succinct)->ApplyDomain(n), (*mph)->ApplyDomain(n)) << code << " " << n;
  }
  // TearDown restores the loader but not the matcher kind, so the test does that itself.
  SetSiteMatcher("succinct");
}

TEST_F(GeoMatcherTest, CachesUntilCleared) {
  auto before = LoadGeoSiteMatcher("last");
  ASSERT_TRUE(before.ok());
  ASSERT_TRUE(ENCODE_GEODATA_FIXTURE(
      "GeoSiteList", R"(entry { country_code: "last" domain { type: Full value: "new.example" } })",
      home_.File("GeoSite.dat")));
  // The file on disk has changed, but the cached matcher is returned without looking at it.
  EXPECT_EQ(*LoadGeoSiteMatcher("last"), *before);
  ClearGeoSiteCache();
  auto after = LoadGeoSiteMatcher("last");
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE((*after)->ApplyDomain("new.example"));
  EXPECT_TRUE((*before)->ApplyDomain("last.example"));  // handed out: keeps the old list
  SetLoader("fast");
  // The unknown loader name goes unnoticed while "last" is cached; the clear forces a load, which
  // then reports it.
  ClearGeoSiteCache();
  EXPECT_EQ(LoadGeoSiteMatcher("last").error().text(), "unable to locate GeoData loader fast");
}

TEST_F(GeoMatcherTest, IpCodes) {
  for (const char* loader : {"memconservative", "standard"}) {
    SetLoader(loader);
    // Forces the second round to read the file through the other loader instead of reusing the
    // first round's matchers.
    ClearGeoIPCache();
    auto cn = LoadGeoIPMatcher("CN");
    ASSERT_TRUE(cn.ok()) << loader << ": " << cn.error().text();
    EXPECT_TRUE((*cn)->Match(make_address("10.0.1.200")));
    EXPECT_FALSE((*cn)->Match(make_address("10.0.2.1")));
    EXPECT_EQ((*cn)->Count(), 2);
    auto us = LoadGeoIPMatcher("us");
    ASSERT_TRUE(us.ok());
    EXPECT_TRUE((*us)->Match(make_address("2001:db8::1")));
    EXPECT_FALSE((*us)->Match(make_address("10.0.0.1")));  // only its mapped form is listed
    EXPECT_TRUE((*us)->Match(make_address("::ffff:10.0.0.1")));
    auto not_cn = LoadGeoIPMatcher("!cn");
    ASSERT_TRUE(not_cn.ok());
    // "!cn" wraps the matcher cached for "cn", so its answers are the exact opposite.
    EXPECT_FALSE((*not_cn)->Match(make_address("10.0.0.9")));
    EXPECT_TRUE((*not_cn)->Match(make_address("8.8.8.8")));
  }
  EXPECT_EQ(LoadGeoIPMatcher("!").error().text(), "country code could not be empty");
}

TEST(SuccinctMatcherTest, RecordKinds) {
  using router::Domain;
  auto m = router::NewSuccinctMatcherGroup(
      {Domain{router::Plain, "xam", {}}, Domain{router::Full, "example.com", {}}});
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE((*m)->ApplyDomain("example.com"));
  EXPECT_TRUE((*m)->ApplyDomain("exam.org"));
  EXPECT_FALSE((*m)->ApplyDomain("EXAM.ORG"));  // keywords compare with case
  // One record that cannot be compiled, here an unclosed group, fails the whole group instead of
  // being dropped. The same holds below for a domain that ends in a dot.
  EXPECT_FALSE(router::NewSuccinctMatcherGroup({Domain{router::Regex, "(", {}}}).ok());
  EXPECT_FALSE(
      router::NewSuccinctMatcherGroup({Domain{router::RootDomain, "a.example.", {}}}).ok());
  auto geoip = router::NewGeoIPMatcher({router::CIDR{"\x0a\x00\x00\x00\x01", 8}});
  ASSERT_FALSE(geoip.ok());
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(geoip.error().text().rfind("error when loading GeoIP: invalid IP: ", 0), 0u);
}

}  // namespace
}  // namespace tarsel::component::geodata
