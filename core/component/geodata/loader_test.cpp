/*
 * Runs both loaders over the same encoded fixture files and compares their records, then pins
 * their differing error texts. The last test writes altered copies of the site list to force the
 * scanning loader onto its fallback. Each test gets its own temporary home directory, because
 * loaders look files up there.
 */
#include "component/geodata/loader.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "component/geodata/geodata_fixture.h"
#include "constant/path.h"
#include "support/temp_dir.h"

namespace tarsel::component::geodata {
namespace {

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything can fail: TearDown runs even after a failed assertion in SetUp and
    // puts this value back.
    saved_home_ = constant::GetPath().HomeDir();
    constant::GetPath().SetHomeDir(home_.Path());
    ASSERT_TRUE(
        ENCODE_GEODATA_FIXTURE("GeoSiteList", testing::kGeoSiteText, home_.File("GeoSite.dat")));
    ASSERT_TRUE(ENCODE_GEODATA_FIXTURE("GeoIPList", testing::kGeoIPText, home_.File("GeoIP.dat")));
  }
  void TearDown() override { constant::GetPath().SetHomeDir(saved_home_); }

  std::unique_ptr<LoaderImplementation> Loader(const std::string& name) {
    auto l = GetGeoDataLoader(name);
    EXPECT_TRUE(l.ok());
    return std::move(*l);
  }

  nerovik::testing::TempDir home_{"nv-geodata-loader"};
  std::string saved_home_;
};

// Flattens records to "type:value", such as "2:a.example", so that a mismatch prints readably and
// order counts too. Attributes are left out and need their own check.
std::vector<std::string> Values(const std::vector<router::Domain>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds)
    out.push_back(std::to_string(d.Type) + ":" + d.Value);
  return out;
}

TEST_F(LoaderTest, BothLoadersGiveTheSameRecordsForEveryCode) {
  auto standard = Loader("standard");
  auto conservative = Loader("memconservative");
  // "cn" and "CN" must reach the same entry, and "last" makes the scan step over the entries
  // before it.
  for (const char* code : {"google", "cn", "CN", "last"}) {
    auto a = standard->LoadSiteByPath("GeoSite.dat", code);
    auto b = conservative->LoadSiteByPath("GeoSite.dat", code);
    ASSERT_TRUE(a.ok() && b.ok()) << code;
    EXPECT_EQ(Values(*a), Values(*b)) << code;
    EXPECT_FALSE(a->empty());
  }
  auto cn = standard->LoadSiteByPath("GeoSite.dat", "cn");
  EXPECT_EQ(Values(*cn), (std::vector<std::string>{"2:a.example", "3:exact.example", "0:shop",
                                                   "1:^re[0-9]+\\.example$"}));
  EXPECT_EQ((*cn)[2].AttributeKeys, std::vector<std::string>{"ads"});
  for (const char* code : {"cn", "us"}) {
    auto a = standard->LoadIPByPath("GeoIP.dat", code);
    auto b = conservative->LoadIPByPath("GeoIP.dat", code);
    ASSERT_TRUE(a.ok() && b.ok()) << code;
    ASSERT_EQ(a->size(), b->size());
    EXPECT_EQ(a->size(), 2u);
  }
}

TEST_F(LoaderTest, ErrorsOfEachLoader) {
  auto standard = Loader("standard");
  auto conservative = Loader("memconservative");
  // The standard loader returns the bare lookup error, while the scanning one wraps it with the
  // file name.
  EXPECT_EQ(standard->LoadIPByPath("GeoIP.dat", "xx").error().text(), "country xx not found");
  EXPECT_EQ(standard->LoadSiteByPath("GeoSite.dat", "xx").error().text(), "list xx not found");
  EXPECT_EQ(conservative->LoadIPByPath("GeoIP.dat", "xx").error().text(),
            "failed to decode geodata file: GeoIP.dat, base error: country code xx not found in "
            "GeoIP.dat");
  EXPECT_EQ(conservative->LoadIPByBytes("", "cn").error().text(),
            "memConservative do not support LoadIPByBytes");
  EXPECT_EQ(GetGeoDataLoader("fast").error().text(), "unable to locate GeoData loader fast");
}

TEST_F(LoaderTest, BadlyShapedFilesFallBackToTheWholeFile) {
  auto conservative = Loader("memconservative");
  const std::string good = home_.Read("GeoSite.dat");
  // A leading field the scan does not expect (a skipped field 15 varint), still a valid list.
  home_.Write("Shifted.dat", std::string("\x78\x01", 2) + good);
  // The first byte is 0x78, not 0x0a, so the scan gives up at once with Shape. The full decoder
  // skips the unknown field and still finds "last".
  auto shifted = conservative->LoadSiteByPath("Shifted.dat", "last");
  ASSERT_TRUE(shifted.ok()) << shifted.error().text();
  EXPECT_EQ(Values(*shifted), std::vector<std::string>{"2:last.example"});
  // Cut inside the wanted entry: the scan fails, and so does the whole-file decoding.
  home_.Write("Cut.dat", good.substr(0, good.size() - 5));
  // The entry's length now exceeds the bytes left by five, which the scan notices before it copies
  // the records.
  auto cut = conservative->LoadSiteByPath("Cut.dat", "last");
  ASSERT_FALSE(cut.ok());
  // An entry that claims more bytes than the file holds allocates nothing and falls back.
  home_.Write("Huge.dat", std::string("\x0a\xff\xff\xff\xff\x0f\x0a\x02"
                                      "cn",
                                      10));
  // The five length bytes ff ff ff ff 0f decode to 4294967295. After the tag and the code length
  // are taken off, 4294967293 bytes are claimed while only the two of "cn" are left, so the scan
  // stops before reserving memory. The full decode then has to fail as well.
  EXPECT_FALSE(conservative->LoadSiteByPath("Huge.dat", "cn").ok());
}

}  // namespace
}  // namespace tarsel::component::geodata
