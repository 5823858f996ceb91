#include "rules/common/geoip.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "component/mmdb/mmdb.h"
#include "constant/path.h"
#include "support/temp_dir.h"

namespace tarsel::rules::common {
namespace {

using boost::asio::ip::make_address;

TEST(GeoIPTest, LanNeedsNoDataFile) {
  // An empty home: nothing to read, and nothing may be fetched or written there.
  nerovik::testing::TempDir home("nv-geoip-lan");
  const std::string saved_home = constant::GetPath().HomeDir();
  constant::GetPath().SetHomeDir(home.Path());
  auto rule = NewGEOIP("LAN", "DIRECT", false, false);
  // Restored before the first ASSERT, because a failing ASSERT returns from the test at once and
  // would leave the changed home behind.
  constant::GetPath().SetHomeDir(saved_home);
  ASSERT_TRUE(rule.ok()) << rule.error().text();
  EXPECT_TRUE(std::filesystem::is_empty(home.Path()));
  EXPECT_EQ((*rule)->Payload(), "lan");
  EXPECT_EQ((*rule)->GetRecodeSize(), 0);
  for (const char* ip : {"192.168.1.10", "fd00::1", "127.0.0.1", "0.0.0.0", "224.0.0.251",
                         "fe80::1", "10.2.3.4", "172.31.0.1", "169.254.9.9", "::1", "::"}) {
    EXPECT_TRUE((*rule)->MatchIp(make_address(ip))) << ip;
  }
  for (const char* ip : {"203.0.113.5", "::ffff:192.168.1.10", "172.32.0.1", "2001:db8::1"}) {
    EXPECT_FALSE((*rule)->MatchIp(make_address(ip))) << ip;
  }
}

class GeoDatabaseRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the possible skip: TearDown runs for a skipped test too and needs this value.
    saved_home_ = constant::GetPath().HomeDir();
    constant::GetPath().SetHomeDir(home_.Path());
    if (!Fixture("GeoLite2-Country", "Country.mmdb") || !Fixture("GeoLite2-ASN", "ASN.mmdb")) {
      GTEST_SKIP() << "libmaxmind-db-writer-perl not installed";
    }
    // The files were replaced underneath the shared readers, so both are reloaded before a test
    // looks anything up.
    component::mmdb::ReloadIP();
    component::mmdb::ReloadASN();
  }
  void TearDown() override {
    component::mmdb::ReloadIP();
    component::mmdb::ReloadASN();
    constant::GetPath().SetHomeDir(saved_home_);
  }
  // Runs the generator script and reports success by its exit status. Three parent_path() steps
  // lead from this source file to the directory that holds component/, and a rerun with another
  // type overwrites the same file.
  bool Fixture(const std::string& type, const std::string& file) {
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
         "component/mmdb/mmdb_fixture.pl")
            .string();
    const std::string command =
        "perl '" + script + "' '" + type + "' '" + home_.File(file) + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }

  nerovik::testing::TempDir home_{"nv-geoip-rule"};
  std::string saved_home_;
};

TEST_F(GeoDatabaseRuleTest, CountryCodesAreLookedUpOncePerConnection) {
  auto us = NewGEOIP("US", "P", false, false);
  auto cn = NewGEOIP("cn", "P", false, false);
  ASSERT_TRUE(us.ok() && cn.ok()) << (us.ok() ? cn.error().text() : us.error().text());
  EXPECT_EQ((*us)->RuleType(), constant::RuleType::GeoIP);
  EXPECT_EQ((*us)->Payload(), "us");
  constant::Metadata m{};
  m.DstIP = make_address("203.0.113.7");
  // The "cn" rule misses, yet its lookup stores the full list {"us"}, which is what lets the "us"
  // rule match further down without the database.
  EXPECT_FALSE((*cn)->Match(m, {}).first);
  ASSERT_TRUE(m.DstGeoIP);
  EXPECT_EQ(*m.DstGeoIP, std::vector<std::string>{"us"});
  // GEOIP,CN matches an address the database files under "CN".
  constant::Metadata v6{};
  v6.DstIP = make_address("2001:db8::5");
  EXPECT_TRUE((*cn)->Match(v6, {}).first);
  ASSERT_TRUE(v6.DstGeoIP);
  EXPECT_EQ(*v6.DstGeoIP, std::vector<std::string>{"cn"});
  EXPECT_TRUE((*cn)->MatchIp(make_address("2001:db8::5")));
  // The cached list answers from now on, even after the database is gone.
  home_.Write("Country.mmdb", "damaged");
  component::mmdb::ReloadIP();
  EXPECT_TRUE((*us)->Match(m, {}).first);
  // A fresh connection misses: the damaged database finds nothing, and nothing breaks.
  constant::Metadata fresh{};
  fresh.DstIP = make_address("203.0.113.7");
  EXPECT_FALSE((*us)->Match(fresh, {}).first);
  ASSERT_TRUE(fresh.DstGeoIP);
  // The list is present but empty: in database mode a miss is remembered too.
  EXPECT_TRUE(fresh.DstGeoIP->empty());
  // MatchIp has no metadata to consult, so it depends on the damaged database and finds nothing.
  EXPECT_FALSE((*us)->MatchIp(make_address("203.0.113.7")));
}

TEST_F(GeoDatabaseRuleTest, FallbackFilterCallsForeignWhatIsNeitherLocalNorOfTheCountry) {
  auto us = NewGEOIP("us", "dns.fallback-filter.geoip", false, true);
  auto lan = NewGEOIP("lan", "dns.fallback-filter.geoip", false, true);
  ASSERT_TRUE(us.ok() && lan.ok());
  DnsFallbackFilter filter(*us), lan_filter(*lan);
  EXPECT_FALSE(filter.MatchIp(make_address("10.0.0.1")));
  EXPECT_FALSE(filter.MatchIp(make_address("203.0.113.7")));
  EXPECT_TRUE(filter.MatchIp(make_address("198.51.100.1")));
  EXPECT_FALSE(lan_filter.MatchIp(make_address("192.168.0.1")));
  EXPECT_TRUE(lan_filter.MatchIp(make_address("203.0.113.7")));
}

TEST_F(GeoDatabaseRuleTest, SourceAndNoResolve) {
  auto src = NewGEOIP("us", "P", true, true);
  ASSERT_TRUE(src.ok());
  EXPECT_EQ((*src)->RuleType(), constant::RuleType::SrcGeoIP);
  int resolved = 0;
  constant::RuleMatchHelper helper;
  // Counts the calls, so the test can prove that neither rule asked for a resolution.
  helper.ResolveIP = [&] { ++resolved; };
  constant::Metadata m{};
  m.SrcIP = make_address("203.0.113.7");
  m.Host = "x.example";
  EXPECT_TRUE((*src)->Match(m, helper).first);
  // The source rule must fill its own cache and leave the destination's untouched.
  EXPECT_TRUE(m.SrcGeoIP && !m.DstGeoIP);
  auto no_resolve = NewGEOIP("us", "P", false, true);
  ASSERT_TRUE(no_resolve.ok());
  // The metadata has a host but no destination address; with noResolve set, the rule has nothing
  // to test and misses.
  EXPECT_FALSE((*no_resolve)->Match(m, helper).first);
  EXPECT_EQ(resolved, 0);
}

// Shows that the stored text is independent of the verdict: "AS64500" fails to match but still
// leaves "64500 Example Net". An address the database does not list yields number "0" and an empty
// organisation, hence "0 " with its trailing space.
TEST_F(GeoDatabaseRuleTest, AutonomousSystems) {
  struct Case {
    std::string payload;
    std::string ip;
    bool match;
    std::string stored;
  };
  const Case cases[] = {
      {"64500", "203.0.113.7", true, "64500 Example Net"},
      {"AS64500", "203.0.113.7", false, "64500 Example Net"},
      {"64500", "192.0.2.1", false, "0 "},
  };
  for (const auto& c : cases) {
    auto rule = NewIPASN(c.payload, "P", false, false);
    ASSERT_TRUE(rule.ok()) << rule.error().text();
    constant::Metadata m{};
    m.DstIP = make_address(c.ip);
    EXPECT_EQ((*rule)->Match(m, {}).first, c.match) << c.payload << " " << c.ip;
    EXPECT_EQ(m.DstIPASN, c.stored);
  }
  // Replaces the database with one of another type, whose records must give the same number and
  // organisation after the reload.
  ASSERT_TRUE(Fixture("ipinfo generic_asn_free.mmdb", "ASN.mmdb"));
  component::mmdb::ReloadASN();
  auto src = NewIPASN("64500", "P", true, true);
  ASSERT_TRUE(src.ok());
  EXPECT_EQ((*src)->RuleType(), constant::RuleType::SrcIPASN);
  constant::Metadata m{};
  m.SrcIP = make_address("203.0.113.7");
  EXPECT_TRUE((*src)->Match(m, {}).first);
  EXPECT_EQ(m.SrcIPASN, "64500 Example Net");
  EXPECT_EQ(m.DstIPASN, "");
}

}  // namespace
}  // namespace tarsel::rules::common
