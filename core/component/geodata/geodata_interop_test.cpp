// The databases that rules need are downloaded from nginx when missing or damaged, and only a
// download that opens as a database is put in place.
#include "component/geodata/geodata.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "component/geodata/geodata_fixture.h"
#include "component/mmdb/mmdb.h"
#include "component/updater/fetch/geo_settings.h"
#include "constant/path.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::component::geodata {
namespace {

namespace fs = std::filesystem;
using nerovik::testing::NginxServer;
using nerovik::testing::TempDir;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFixture(const std::string& type, const std::string& path) {
  const std::string script =
      (fs::path(__FILE__).parent_path().parent_path() / "mmdb/mmdb_fixture.pl").string();
  const std::string command = "perl '" + script + "' '" + type + "' '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class GeodataInit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nerovik::testing::FindProgram("nginx").empty()) GTEST_SKIP() << "nginx not installed";
    if (!WriteFixture("GeoLite2-Country", web_.File("country.mmdb")) ||
        !WriteFixture("GeoLite2-ASN", web_.File("asn.mmdb"))) {
      GTEST_SKIP() << "libmaxmind-db-writer-perl not installed";
    }
    nginx_.emplace(nerovik::testing::NginxOptions{
        .root = web_.Path(),
        .locations =
            "location = /html { default_type text/html; return 200 '<html>sign in</html>'; }",
    });
    ASSERT_TRUE(nginx_->Ready()) << nginx_->ErrorLog();
    saved_home_ = constant::GetPath().HomeDir();
    constant::GetPath().SetHomeDir(home_.Path());
    mmdb::ReloadIP();
    mmdb::ReloadASN();
  }
  void TearDown() override {
    mmdb::ReloadIP();
    mmdb::ReloadASN();
    if (!saved_home_.empty()) constant::GetPath().SetHomeDir(saved_home_);
  }
  void Urls(const std::string& mmdb, const std::string& asn) {
    updater::SetGeoXUrls({"", nginx_->Url(mmdb), nginx_->Url(asn), ""});
  }

  TempDir web_{"nv-geodata-web"};
  TempDir home_{"nv-geodata-home"};
  std::optional<NginxServer> nginx_;
  std::string saved_home_;
};

// One process, in order: the checked state lasts for the run, as it does in the engine.
TEST_F(GeodataInit, DownloadsOnlyWhatOpensAsADatabase) {
  // A damaged country database is replaced at the first check.
  home_.Write("Country.mmdb", "damaged");
  Urls("/country.mmdb", "/asn.mmdb");
  Error err = InitGeoIP();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(ReadFile(home_.File("Country.mmdb")), ReadFile(web_.File("country.mmdb")));
  ASSERT_NE(mmdb::IPInstance(), nullptr);
  EXPECT_EQ(mmdb::IPInstance()->LookupCode(boost::asio::ip::make_address("203.0.113.1")),
            std::vector<std::string>{"us"});

  // A missing ASN database: an error status, then an HTML page with 200, create no file.
  for (const char* bad : {"/missing.mmdb", "/html"}) {
    Urls("/country.mmdb", bad);
    err = InitASN();
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.text().rfind("can't download ASN.mmdb: ", 0), 0u) << err.text();
    EXPECT_EQ(FilesIn(home_.Path()), std::vector<std::string>{"Country.mmdb"}) << bad;
  }
  // A good one is downloaded once; the next init finds it in place.
  Urls("/country.mmdb", "/asn.mmdb");
  ASSERT_FALSE(InitASN());
  EXPECT_TRUE(fs::exists(home_.File("ASN.mmdb")));
  fs::remove(web_.File("asn.mmdb"));
  EXPECT_FALSE(InitASN());
  EXPECT_TRUE(ASNEnable());
  EXPECT_TRUE(GeoIpEnable());
}

TEST_F(GeodataInit, GeoSiteAndGeoIPListsAreDownloadedVerifiedAndCheckedOnce) {
  ASSERT_TRUE(
      ENCODE_GEODATA_FIXTURE("GeoSiteList", testing::kGeoSiteText, web_.File("geosite.dat")));
  ASSERT_TRUE(ENCODE_GEODATA_FIXTURE("GeoIPList", testing::kGeoIPText, web_.File("geoip.dat")));
  auto urls = [&](const std::string& geoip, const std::string& geosite) {
    updater::SetGeoXUrls({nginx_->Url(geoip), "", "", nginx_->Url(geosite)});
  };
  // A damaged list is replaced at the first check.
  home_.Write("GeoSite.dat", "damaged");
  urls("/geoip.dat", "/geosite.dat");
  Error err = InitGeoSite();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(ReadFile(home_.File("GeoSite.dat")), ReadFile(web_.File("geosite.dat")));
  // A missing list and a page that is not a list: no file is created.
  fs::remove(home_.File("GeoSite.dat"));
  urls("/geoip.dat", "/html");
  err = InitGeoSite();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("can't download GeoSite.dat: ", 0), 0u) << err.text();
  EXPECT_FALSE(fs::exists(home_.File("GeoSite.dat")));
  // Downloaded once; the next init neither checks nor downloads again.
  urls("/geoip.dat", "/geosite.dat");
  ASSERT_FALSE(InitGeoSite());
  fs::remove(web_.File("geosite.dat"));
  ASSERT_FALSE(InitGeoSite());
  auto ads = LoadGeoSiteMatcher("cn@ads");
  ASSERT_TRUE(ads.ok()) << ads.error().text();
  EXPECT_TRUE((*ads)->ApplyDomain("myshop.org"));

  // Geodata mode reads GeoIP.dat, downloaded the same way.
  SetGeodataMode(true);
  err = InitGeoIP();
  SetGeodataMode(false);
  ASSERT_FALSE(err) << err.text();
  auto cn = LoadGeoIPMatcher("cn");
  ASSERT_TRUE(cn.ok()) << cn.error().text();
  EXPECT_TRUE((*cn)->Match(boost::asio::ip::make_address("10.0.0.5")));
  ClearGeoSiteCache();
  ClearGeoIPCache();
}

}  // namespace
}  // namespace tarsel::component::geodata
