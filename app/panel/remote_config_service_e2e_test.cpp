// The bootstrap configuration service against the fake panel: documents signed with a fresh
// Ed25519 key, served from several URLs; verification, failover between URLs, the cache, the
// base probes and the back-off. Network I/O in real time, the back-off on a manual clock.
#include "app/panel/remote_config_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/panel/build_settings.h"
#include "app/panel/config_signer_test_support.h"
#include "app/panel/panel_test_support.h"
#include "app/panel/signed_route.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/storage/preferences_store.h"
#include "support/fake_panel.h"
#include "support/ports.h"

namespace nerovik::panel {
namespace {

using Json = nlohmann::ordered_json;
using runtime::ManualClock;
using runtime::Millis;
using testing::finish;
using testing::LogLines;

class RemoteConfigE2E : public ::testing::Test {
 protected:
  RemoteConfigE2E() : app_(argc_, argv_) {
    settings_.configPublicKey = signer_.publicKey();
    settings_.fallbackApiBases = {base() + "/fallback"};
    overrideBuildSettings(&settings_);
  }
  ~RemoteConfigE2E() override { overrideBuildSettings(nullptr); }

  QString base() const { return QString::fromStdString(panel_.BaseUrl()); }
  QString url(const char* path) const { return base() + path; }
  // Serves `document` at `path` as the body of a 200.
  void serve(const std::string& path, const Json& document) {
    panel_.Script(path, Json::array({{{"body", document.dump()}}}).dump());
  }
  std::optional<std::string> cached() {
    return preferences_.instance()->getString(RemoteConfigService::kCacheKey);
  }

  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  testing::ConfigSigner signer_;
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  BuildSettings settings_;
};

TEST_F(RemoteConfigE2E, ChangedPayloadIsRejectedAndTheNextUrlServes) {
  ASSERT_TRUE(panel_.Ready());
  LogLines log;
  Json tampered = signer_.signConfig({{"api_base", "https://evil.test"}});
  tampered["sig_payload"] =
      QByteArray(R"({"api_base":"https://other.test"})").toBase64().toStdString();
  serve("/one.json", tampered);
  serve("/two.json", signer_.signConfig({{"api_base", base().toStdString()}}));
  settings_.remoteConfigUrls = {url("/one.json"), url("/two.json")};

  RemoteConfigService service(preferences_);
  int updates = 0;
  service.onUpdate([&updates](const RemoteConfig&) { ++updates; });
  auto config = finish(service.current());
  ASSERT_TRUE(config->value && *config->value);
  EXPECT_EQ((*config->value)->apiBase, QStringList{base()});
  EXPECT_EQ(log.count("remote config #1 rejected: bad signature"), 1);
  EXPECT_EQ(updates, 1);
  const Json requests = Json::parse(panel_.Requests());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["headers"]["Cache-Control"], "no-cache");
  EXPECT_EQ(requests[0]["headers"]["Pragma"], "no-cache");
  EXPECT_TRUE(QString::fromStdString(requests[0]["query"]).startsWith("_t="));

  // The cache holds the signed document and the selections, not the plain configuration.
  const Json cache = Json::parse(cached().value());
  EXPECT_TRUE(cache.contains("sig_payload") && cache.contains("sig"));
  EXPECT_FALSE(cache.contains("api_base"));
  EXPECT_EQ(cache["_selected_api_base"], base().toStdString());
}

// One document per reason; a signed document without API bases is skipped too.
TEST_F(RemoteConfigE2E, EveryRejectionIsLoggedAndNothingIsTaken) {
  ASSERT_TRUE(panel_.Ready());
  LogLines log;
  const testing::ConfigSigner stranger;
  serve("/unsigned.json", {{"api_base", "https://plain.test"}});
  serve("/malformed.json", {{"sig_payload", "%%%"}, {"sig", "%%%"}});
  serve("/stranger.json", stranger.signConfig({{"api_base", "https://s.test"}}));
  panel_.Script("/notjson.json",
                Json::array({{{"body", signer_.signText("not json").dump()}}}).dump());
  panel_.Script("/array.json", Json::array({{{"body", signer_.signText("[1]").dump()}}}).dump());
  serve("/nobase.json", signer_.signConfig({{"notice", "hello"}}));
  panel_.Script("/missing.json", R"([{"status": 404, "body": "gone"}])");
  settings_.remoteConfigUrls = {
      url("/unsigned.json"), url("/malformed.json"), url("/stranger.json"), url("/notjson.json"),
      url("/array.json"),    url("/nobase.json"),    url("/missing.json")};

  RemoteConfigService service(preferences_);
  auto config = finish(service.fetch());
  ASSERT_TRUE(config->value);
  EXPECT_FALSE(*config->value);
  EXPECT_EQ(log.count("remote config #1 rejected: unsigned"), 1);
  EXPECT_EQ(log.count("remote config #2 rejected: malformed signature fields"), 1);
  EXPECT_EQ(log.count("remote config #3 rejected: bad signature"), 1);
  EXPECT_EQ(log.count("remote config #4 rejected: payload is not JSON"), 1);
  EXPECT_EQ(log.count("remote config #5 rejected: payload is not an object"), 1);
  EXPECT_EQ(log.count("remote config #6"), 0);
  EXPECT_EQ(log.count("/missing.json failed: "), 1);
  EXPECT_FALSE(cached());
  // Only the built-in base is left to use.
  EXPECT_EQ(service.apiBaseList(), QStringList{base() + "/fallback"});
}

TEST_F(RemoteConfigE2E, AllUrlsFailingKeepsTheOldConfigurationAndBacksOff) {
  ASSERT_TRUE(panel_.Ready());
  ManualClock clock;
  serve("/app.json", signer_.signConfig({{"api_base", base().toStdString()}}));
  settings_.remoteConfigUrls = {url("/app.json")};
  {
    RemoteConfigService first(preferences_);
    auto config = finish(first.fetch());
    ASSERT_TRUE(config->value && *config->value);
  }

  // A new run reads the verified cache at once, while every URL now fails.
  panel_.Script("/app.json", R"([{"status": 500, "body": "down"}])");
  RemoteConfigService service(preferences_);
  auto fromCache = finish(service.current());
  ASSERT_TRUE(fromCache->value && *fromCache->value);
  EXPECT_EQ((*fromCache->value)->apiBase, QStringList{base()});
  testing::runUntil([&] { return Json::parse(panel_.Requests()).size() == 2; });
  auto refreshed = finish(service.fetch());
  ASSERT_TRUE(refreshed->value && *refreshed->value);
  EXPECT_EQ((*refreshed->value)->apiBase, QStringList{base()});

  // With nothing held, a failed fetch keeps further fetches off the network for 120 s.
  preferences_.instance()->remove(RemoteConfigService::kCacheKey);
  RemoteConfigService empty(preferences_);
  auto none = finish(empty.fetch());
  EXPECT_FALSE(none->value.value());
  const size_t before = Json::parse(panel_.Requests()).size();
  clock.advance(Millis(119'000));
  EXPECT_FALSE(finish(empty.fetch())->value.value());
  EXPECT_EQ(Json::parse(panel_.Requests()).size(), before);
  clock.advance(Millis(1'000));
  EXPECT_FALSE(finish(empty.fetch())->value.value());
  EXPECT_EQ(Json::parse(panel_.Requests()).size(), before + 1);
  // A fetch the user asked for goes out within the back-off too.
  EXPECT_FALSE(finish(empty.fetch(true))->value.value());
  EXPECT_EQ(Json::parse(panel_.Requests()).size(), before + 2);
}

TEST_F(RemoteConfigE2E, CacheIsVerifiedAgainWhenRead) {
  ASSERT_TRUE(panel_.Ready());
  settings_.remoteConfigUrls = {};
  const std::string good =
      Json({{"api_base", "https://a.test"}, {"sub_base", "https://s.test"}}).dump();
  Json document = signer_.signText(QByteArray::fromStdString(good));

  struct Case {
    const char* name;
    Json cache;
    std::optional<QString> selectedApi;
  };
  Json tampered = document;
  tampered["sig_payload"] =
      QByteArray(R"({"api_base":"https://evil.test"})").toBase64().toStdString();
  Json selectedElsewhere = document;
  selectedElsewhere["_selected_api_base"] = "https://evil.test";
  Json selected = document;
  selected["_selected_api_base"] = "https://a.test";
  const std::vector<Case> cases = {
      {"verified", selected, QStringLiteral("https://a.test")},
      {"selection outside the signed list", selectedElsewhere, QString()},
      {"tampered payload", tampered, std::nullopt},
      {"plain configuration",
       {{"api_base", "https://a.test"}, {"_signature_verified", true}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    preferences_.instance()->setString(RemoteConfigService::kCacheKey, c.cache.dump());
    RemoteConfigService service(preferences_);
    auto config = finish(service.current());
    ASSERT_TRUE(config->value) << c.name;
    EXPECT_EQ(config->value->has_value(), c.selectedApi.has_value()) << c.name;
    if (*config->value && c.selectedApi) {
      EXPECT_EQ((*config->value)->selectedApiBaseField, *c.selectedApi) << c.name;
    }
  }
}

TEST_F(RemoteConfigE2E, ProbesPickTheReachableBaseAndSameConfigurationEmitsNothing) {
  ASSERT_TRUE(panel_.Ready());
  const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(nerovik::testing::FreePort());
  panel_.Script("/second/api/v1/guest/comm/config", R"([{"status": 404, "body": "{}"}])");
  serve("/app.json", signer_.signConfig(
                         {{"api_base", {closed.toStdString(), (base() + "/second").toStdString()}},
                          {"sub_base", {(base() + "/sub").toStdString()}}}));
  settings_.remoteConfigUrls = {url("/app.json")};
  RemoteConfigService service(preferences_);
  int updates = 0;
  service.onUpdate([&updates](const RemoteConfig&) { ++updates; });
  auto config = finish(service.fetch());
  ASSERT_TRUE(config->value && *config->value);
  EXPECT_EQ((*config->value)->selectedApiBaseField, base() + "/second");
  EXPECT_EQ((*config->value)->selectedSubBaseField, base() + "/sub");
  EXPECT_TRUE(service.isPanelApiHost("127.0.0.1"));
  const std::string cacheText = cached().value();

  preferences_.instance()->setString(RemoteConfigService::kCacheKey, "left alone");
  auto again = finish(service.fetch());
  ASSERT_TRUE(again->value && *again->value);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(cached(), "left alone");
  // The probe of the closed base lost the race and may still run: it ends before the service.
  runtime::settleEventLoop();
}

TEST_F(RemoteConfigE2E, ProbesThatDoNotAnswerWithinSixSecondsLeaveTheFirstBase) {
  ASSERT_TRUE(panel_.Ready());
  ManualClock clock;
  panel_.Script("/a/api/v1/guest/comm/config", R"([{"stall": true}])");
  panel_.Script("/b/api/v1/guest/comm/config", R"([{"stall": true}])");
  serve("/app.json",
        signer_.signConfig(
            {{"api_base", {(base() + "/a").toStdString(), (base() + "/b").toStdString()}}}));
  settings_.remoteConfigUrls = {url("/app.json")};
  RemoteConfigService service(preferences_);
  auto config = testing::start(service.fetch());
  ASSERT_TRUE(testing::runUntil([&] { return Json::parse(panel_.Requests()).size() == 3; }));
  testing::runUntil([] { return false; }, 200);
  clock.advance(Millis(5'900));
  testing::runUntil([] { return false; }, 100);
  EXPECT_FALSE(config->finished);
  clock.advance(Millis(100));
  ASSERT_TRUE(testing::runUntil([&] { return config->finished; }));
  ASSERT_TRUE(config->value && *config->value);
  EXPECT_EQ((*config->value)->selectedApiBaseField, base() + "/a");
  // The stalled probes end on their own time-outs.
  clock.advance(Millis(10'000));
}

TEST_F(RemoteConfigE2E, RouteCandidatesAndAllowedHosts) {
  ASSERT_TRUE(panel_.Ready());
  serve("/app.json",
        signer_.signConfig(
            {{"api_base", "https://api.test"},
             {"sub_base", "https://sub.test"},
             {"official_subscribe", {{"paths", {"/s/a", "/s/b"}}, {"base", "route.test/"}}}}));
  settings_.remoteConfigUrls = {url("/app.json")};
  settings_.xClient = "client-x";
  RemoteConfigService service(preferences_);
  // Nothing loaded: no paths, no route.
  EXPECT_FALSE(currentRouteConfig(service).enabled);
  ASSERT_TRUE(finish(service.fetch())->value.value());

  EXPECT_EQ(routeBases(service), (std::vector<RouteCandidate>{{"https://route.test", "/s/a"},
                                                              {"https://route.test", "/s/b"}}));
  EXPECT_FALSE(isSignedRouteActive(service));  // no secret in this build
  EXPECT_EQ(
      buildSubscribeUri({"https://route.test", "/s/a?x=1"}, "a+b&c d").toString(QUrl::FullyEncoded),
      "https://route.test/s/a?token=a%2Bb%26c%20d");

  for (const char* host : {"api.test", "SUB.test", "route.test"})
    EXPECT_TRUE(isAllowedHost(service, host)) << host;
  EXPECT_FALSE(isAllowedHost(service, "cdn.test"));
  service.addKnownHost("https://CDN.test/x");
  EXPECT_TRUE(isAllowedHost(service, "cdn.test"));

  const auto https = panelRequestHeaders(service, QUrl("https://route.test/s/a"), "Nerovik/v1");
  EXPECT_EQ(https,
            (std::map<QString, QString>{{"X-Client", "client-x"}, {"User-Agent", "Nerovik/v1"}}));
  const auto plain = panelRequestHeaders(service, QUrl("http://route.test/s/a"), "Nerovik/v1");
  EXPECT_EQ(plain, (std::map<QString, QString>{{"User-Agent", "Nerovik/v1"}}));
  EXPECT_TRUE(panelRequestHeaders(service, QUrl("https://elsewhere.test/"), "N").empty());
}

}  // namespace
}  // namespace nerovik::panel
