// The app's "updateGeoData" fetches a new GeoSite list from nginx, and a GEOSITE rule made after
// it reads the new list rather than the one cached before.
#include <filesystem>

#include <gtest/gtest.h>

#include "bridge/provider_methods.h"
#include "bridge/test_calls.h"
#include "component/geodata/geodata.h"
#include "component/geodata/geodata_fixture.h"
#include "component/updater/fetch/geo_settings.h"
#include "constant/path.h"
#include "rules/common/geosite.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

using nerovik::testing::NginxServer;
using nerovik::testing::TempDir;

const char* kListBefore =
    R"(entry { country_code: "CN" domain { type: Domain value: "old.example" } })";
const char* kListAfter =
    R"(entry { country_code: "CN" domain { type: Domain value: "new.example" } })";

TEST(GeoDataUpdate, ARuleMadeAfterTheUpdateReadsTheNewList) {
  if (nerovik::testing::FindProgram("nginx").empty()) GTEST_SKIP() << "nginx not installed";
  TempDir home("nv-bridge-geo-home"), web("nv-bridge-geo-web");
  const auto fixtures =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "component/geodata";
  namespace fixture = component::geodata::testing;
  ASSERT_TRUE(
      fixture::EncodeFixture(fixtures, "GeoSiteList", kListBefore, home.File("GeoSite.dat")));
  ASSERT_TRUE(fixture::EncodeFixture(fixtures, "GeoSiteList", kListAfter, web.File("geosite.dat")));
  NginxServer nginx({.root = web.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  const std::string saved_home = constant::GetPath().HomeDir();
  const component::updater::GeoXUrls saved_urls = component::updater::CurrentGeoXUrls();
  constant::GetPath().SetHomeDir(home.Path());
  component::updater::SetGeoXUrls({"", "", "", nginx.Url("/geosite.dat")});
  component::geodata::ClearGeoSiteCache();

  auto before = rules::common::NewGEOSITE("cn", "DIRECT");
  ASSERT_TRUE(before.ok()) << before.error().text();
  EXPECT_TRUE((*before)->MatchDomain("www.old.example"));
  EXPECT_FALSE((*before)->MatchDomain("www.new.example"));

  EXPECT_EQ(testing::Call(onUpdateGeoData, Json(R"({"geo-type":"GeoSite","geo-name":"x"})")), "");

  auto after = rules::common::NewGEOSITE("cn", "DIRECT");
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_TRUE((*after)->MatchDomain("www.new.example"));
  EXPECT_FALSE((*after)->MatchDomain("www.old.example"));

  component::geodata::ClearGeoSiteCache();
  component::updater::SetGeoXUrls(saved_urls);
  constant::GetPath().SetHomeDir(saved_home);
}

}  // namespace
}  // namespace tarsel::bridge
