#include "bridge/provider_methods.h"

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/init_methods.h"
#include "bridge/process_methods.h"
#include "bridge/test_calls.h"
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

TEST(GeoDataMethod, OnlyTheFourKindsUpdateAnything) {
  // Lower case is not one of the kinds: nothing is downloaded and the reply is empty.
  EXPECT_EQ(Call(onUpdateGeoData, Json(R"({"geo-type":"geoip","geo-name":"x"})")), "");
  EXPECT_NE(Call(onUpdateGeoData, Json("not json")), "");
  EXPECT_NE(Call(onUpdateGeoData, Json(R"({"geo-type":1})")), "");
}

TEST(ProcessMethods, ShutdownClearsTheInitialisedFlag) {
  ASSERT_EQ(initDrayl(Json(R"({"home-dir":"/tmp"})")).data, true);
  EXPECT_EQ(onShutdown(Json()).data, true);
  EXPECT_EQ(getIsInit(Json()).data, false);
  EXPECT_EQ(Call(onGetMemory, Json()).find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace tarsel::bridge
