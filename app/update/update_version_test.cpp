/*
 * Checks how the Windows release is chosen and when an update is offered or forced, using
 * configurations built in memory.
 */
#include "app/update/update_version.h"

#include <gtest/gtest.h>

namespace nerovik::ui {
namespace {

// Takes the fields in the order the rules look at them; the defaults describe an update that is
// not forced.
panel::RemoteConfig Config(QString latest, panel::TextMap latests, QString downloadUrl,
                           panel::TextMap downloadUrls, bool force = false,
                           QString minVersion = {}) {
  panel::RemoteConfig config;
  config.version.latest = std::move(latest);
  config.version.latests = std::move(latests);
  config.version.downloadUrl = std::move(downloadUrl);
  config.version.downloadUrls = std::move(downloadUrls);
  config.version.force = force;
  config.version.minVersion = std::move(minVersion);
  return config;
}

TEST(UpdateVersionTest, LatestForWindows) {
  // The pinned row also shows the trimming: " 1.9.0 " gives "1.9.0" although the general version
  // is higher. A pin for "mac" is ignored, and an empty Windows address counts as no address.
  const struct {
    const char* name;
    panel::RemoteConfig config;
    const char* expected;
  } cases[] = {
      {"pinned for windows", Config("2.0.0", {{"windows", " 1.9.0 "}}, "", {}), "1.9.0"},
      {"no download map: latest decides", Config("2.0.0", {}, "", {}), "2.0.0"},
      {"map without windows and no general url", Config("2.0.0", {}, "", {{"mac", "u"}}), ""},
      {"map without windows, general url", Config("2.0.0", {}, "https://d", {{"mac", "u"}}),
       "2.0.0"},
      {"map with windows", Config("2.0.0", {{"mac", "3.0"}}, "", {{"windows", "u"}}), "2.0.0"},
      {"empty windows entry", Config("2.0.0", {}, "", {{"windows", ""}}), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(latestVersionForWindows(c.config), QString(c.expected)) << c.name;
}

TEST(UpdateVersionTest, UpdateAndForced) {
  const auto newer = Config("1.3.0", {}, "", {});
  EXPECT_TRUE(hasUpdate(newer, "1.2.9"));
  EXPECT_FALSE(hasUpdate(newer, "1.3.0"));
  // 1.3.0 is newer than 1.0, but the only download is for another platform, so there is nothing to
  // offer.
  EXPECT_FALSE(hasUpdate(Config("1.3.0", {}, "", {{"mac", "u"}}), "1.0"));
  EXPECT_FALSE(isUpdateForced(newer, "1.2.9"));
  EXPECT_TRUE(isUpdateForced(Config("1.3.0", {}, "", {}, true), "1.2.9"));
  EXPECT_FALSE(isUpdateForced(Config("1.3.0", {}, "", {}, true), "1.3.0"));  // nothing newer
  // The minimum version itself is still allowed: 1.2.0 is below 1.2.5 and forced, while 1.2.5 is
  // not.
  EXPECT_TRUE(isUpdateForced(Config("1.3.0", {}, "", {}, false, "1.2.5"), "1.2.0"));
  EXPECT_FALSE(isUpdateForced(Config("1.3.0", {}, "", {}, false, "1.2.5"), "1.2.5"));
}

}  // namespace
}  // namespace nerovik::ui
