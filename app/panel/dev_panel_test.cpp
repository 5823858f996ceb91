/*
 * Checks the two functions that read a development panel from the environment, using environments
 * built in memory so that the process's own variables play no part. A table of cases is applied to
 * one fixed set of build settings and each result is compared field by field; a second test covers
 * the payment gateway list.
 */
#include "app/panel/dev_panel.h"

#include <gtest/gtest.h>

namespace nerovik::panel {
namespace {

// The keys and addresses differ from those in the cases, so a build value that wrongly survives
// shows up in the comparison.
BuildSettings releaseLike() {
  BuildSettings build;
  build.configPublicKey = "build-key";
  build.signingSecret = "build-secret";
  build.xClient = "x-client";
  build.remoteConfigUrls = {"https://config.invalid/app.json"};
  build.fallbackApiBases = {"https://api.invalid"};
  return build;
}

TEST(DevPanelTest, TheEnvironmentReplacesThePanelAndItsKeysOnlyWhenABootstrapUrlIsSet) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment;
    bool used;
    QString key;
    QString secret;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, false, {}, {}},
      {"only a key", {{"NEROVIK_DEV_BOOTSTRAP_KEY", "k"}}, false, {}, {}},
      {"url and key",
       {{"NEROVIK_DEV_BOOTSTRAP_URL", "http://127.0.0.1:8080/app.json"},
        {"NEROVIK_DEV_BOOTSTRAP_KEY", " dev-key\n"}},
       true,
       "dev-key",
       ""},
      // No key: nothing verifies, the build's key is not kept for another panel.
      {"url without key",
       {{"NEROVIK_DEV_BOOTSTRAP_URL", "http://127.0.0.1:8080/app.json"}},
       true,
       "",
       ""},
      {"with the route secret",
       {{"NEROVIK_DEV_BOOTSTRAP_URL", "http://127.0.0.1:8080/app.json"},
        {"NEROVIK_DEV_BOOTSTRAP_KEY", "dev-key"},
        {"NEROVIK_DEV_SIGNING_SECRET", "dev-secret"}},
       true,
       "dev-key",
       "dev-secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QProcessEnvironment environment;
    for (const auto& [name, value] : c.environment)
      environment.insert(name, value);
    const auto settings = devPanelSettings(releaseLike(), environment);
    ASSERT_EQ(settings.has_value(), c.used);
    if (!settings) continue;
    EXPECT_EQ(settings->remoteConfigUrls, QStringList{"http://127.0.0.1:8080/app.json"});
    // The fallback base is the bootstrap address without its path, and the build's own base is
    // gone.
    EXPECT_EQ(settings->fallbackApiBases, QStringList{"http://127.0.0.1:8080"});
    // Surrounding white space is not part of a key: " dev-key\n" must arrive as "dev-key".
    EXPECT_EQ(settings->configPublicKey, c.key);
    EXPECT_EQ(settings->signingSecret, c.secret);
    // No variable replaces this one, so the build's value passes through.
    EXPECT_EQ(settings->xClient, "x-client");
  }
}

TEST(DevPanelTest, PayGatewaysAreTheListedEndpoints) {
  QProcessEnvironment environment;
  EXPECT_TRUE(devPayGateways(environment).isEmpty());
  // The space after the first comma is trimmed, and the trailing comma adds no empty endpoint.
  environment.insert("NEROVIK_DEV_PAY_GATEWAY", "127.0.0.1:8081, 127.0.0.1:8082,");
  EXPECT_EQ(devPayGateways(environment), (QStringList{"127.0.0.1:8081", "127.0.0.1:8082"}));
}

}  // namespace
}  // namespace nerovik::panel
