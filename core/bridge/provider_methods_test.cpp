#include "bridge/provider_methods.h"

#include <cstdlib>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/init_methods.h"
#include "bridge/process_methods.h"
#include "bridge/test_calls.h"
#include "component/mmdb/mmdb.h"
#include "constant/path.h"
#include "rules/parser.h"
#include "rules/provider/rule_set_provider.h"
#include "support/temp_dir.h"
#include "tunnel/tunnel.h"

namespace tarsel::bridge {
namespace {

using testing::Call;

TEST(ProviderMethods, UnknownProvidersAndPayloadsAreAnswered) {
  tunnel::DefaultTunnel()->UpdateProxies({}, {});
  EXPECT_EQ(onGetExternalProvider(Json("sub")).data, "");
  EXPECT_EQ(Call(onUpdateExternalProvider, Json("sub")), "external provider is not exist");
  EXPECT_EQ(onGetExternalProviders(Json()).data, "[]");
  EXPECT_EQ(Call(onSideLoadExternalProvider, Json(R"({"providerName":"sub","data":"x"})")),
            "external provider is not exist");
  EXPECT_NE(Call(onSideLoadExternalProvider, Json(R"({"providerName":7})")), "");
}

TEST(ProviderMethods, RuleSetProvidersAreListedAndSideLoaded) {
  nerovik::testing::TempDir dir("nv-bridge-rules");
  const std::string path = dir.Write("set.txt", "a.example\n");
  auto provider = rules::provider::NewRuleSetProvider(
      "names", constant::provider::RuleBehavior::Domain, constant::provider::RuleFormat::TextRule,
      std::chrono::seconds(0), std::make_shared<component::resource::FileVehicle>(path),
      rules::ParseRule, {"b.example", "c.example"}, nullptr);
  tunnel::DefaultTunnel()->UpdateRules({}, {}, {{"names", provider}});
  const Json list = Json::parse(onGetExternalProviders(Json()).data.get<std::string>());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "names");
  EXPECT_EQ(list[0]["type"], "Rule");
  EXPECT_EQ(list[0]["vehicle-type"], "File");
  EXPECT_EQ(list[0]["count"], 2);
  EXPECT_EQ(list[0]["path"], path);
  EXPECT_EQ(list[0]["update-at"], "0001-01-01T00:00:00Z");
  EXPECT_TRUE(list[0]["subscription-info"].is_null());

  EXPECT_EQ(Call(onSideLoadExternalProvider,
                 Json(R"({"providerName":"names","data":"x.example\ny.example\nz.example\n"})")),
            "");
  EXPECT_EQ(provider->Count(), 3);
  EXPECT_EQ(dir.Read("set.txt"), "x.example\ny.example\nz.example\n");
  EXPECT_EQ(Json::parse(onGetExternalProvider(Json("names")).data.get<std::string>())["count"], 3);
  tunnel::DefaultTunnel()->UpdateRules({}, {}, {});
  provider->Close();
}

TEST(GeoDataMethod, OnlyTheFourKindsUpdateAnything) {
  // Lower case is not one of the kinds: nothing is downloaded and the reply is empty.
  EXPECT_EQ(Call(onUpdateGeoData, Json(R"({"geo-type":"geoip","geo-name":"x"})")), "");
  EXPECT_NE(Call(onUpdateGeoData, Json("not json")), "");
  EXPECT_NE(Call(onUpdateGeoData, Json(R"({"geo-type":1})")), "");
}

TEST(ProviderMethods, CountryCodeFromTheCountryDatabase) {
  nerovik::testing::TempDir home("nv-bridge-mmdb");
  const std::string saved = constant::GetPath().HomeDir();
  constant::GetPath().SetHomeDir(home.Path());
  // A damaged database finds nothing, and the core lives on.
  home.Write("Country.mmdb", "not a database");
  component::mmdb::ReloadIP();
  EXPECT_EQ(Call(onGetCountryCode, Json("203.0.113.7")), "");
  const std::string script = (std::filesystem::path(__FILE__).parent_path().parent_path() /
                              "component/mmdb/mmdb_fixture.pl")
                                 .string();
  const std::string command =
      "perl '" + script + "' GeoLite2-Country '" + home.File("Country.mmdb") + "' 2>/dev/null";
  if (std::system(command.c_str()) == 0) {
    component::mmdb::ReloadIP();
    EXPECT_EQ(Call(onGetCountryCode, Json("203.0.113.7")), "us");
    EXPECT_EQ(Call(onGetCountryCode, Json("192.0.2.1")), "");
    EXPECT_EQ(Call(onGetCountryCode, Json("not an address")), "");
  }
  component::mmdb::ReloadIP();
  constant::GetPath().SetHomeDir(saved);
}

TEST(ProcessMethods, ShutdownClearsTheInitialisedFlag) {
  ASSERT_EQ(initDrayl(Json(R"({"home-dir":"/tmp"})")).data, true);
  EXPECT_EQ(onShutdown(Json()).data, true);
  EXPECT_EQ(getIsInit(Json()).data, false);
  EXPECT_EQ(Call(onGetMemory, Json()).find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace tarsel::bridge
