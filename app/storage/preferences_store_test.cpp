/*
 * Runs a PreferencesStore over a fresh temporary home for each case and compares three things:
 * what the store returns, which files lie in the home and which lines were logged. Starting states
 * are written straight into shared_preferences.json before the store is constructed. A LogCapture
 * has to be alive before the call whose lines are counted, so it is declared ahead of the store.
 */
#include "app/storage/preferences_store.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/runtime/manual_clock.h"
#include "app/storage/storage_test_support.h"

namespace nerovik::storage {
namespace {

using testing::filesIn;
using testing::LogCapture;
using testing::readFile;
using testing::writeFile;

// A home directory whose preferences file holds `config` as its "config" text.
void storeConfigText(const QString& home, const std::string& config) {
  // The config is a JSON text inside a JSON file, so dump() escapes it a second time. That lets a
  // text that is not JSON itself sit in a file that still parses as a whole.
  nlohmann::json preferences = {{"config", config}};
  writeFile(home + "/shared_preferences.json", QByteArray::fromStdString(preferences.dump()));
}

TEST(PreferencesStoreTest, FirstStartGivesNoRecordNoCopyAndNoLogLine) {
  QTemporaryDir home;
  LogCapture log;
  PreferencesStore store(home.path());
  EXPECT_TRUE(store.isAvailable());
  EXPECT_FALSE(store.readConfig().has_value());
  EXPECT_EQ(defaultConfig(), records::Config{});
  EXPECT_TRUE(filesIn(home.path()).isEmpty());
  EXPECT_TRUE(log.lines.isEmpty());
}

TEST(PreferencesStoreTest, UnreadableRecordIsCopiedAsItWasAndLogged) {
  // The texts fail at different depths: no JSON at all, JSON that is a list or a string, an object
  // with a value that is refused, and non-ASCII text that the copy must keep.
  const std::vector<std::string> unreadable = {
      "not json {",  "[]", "\"just a text\"", R"({"appSetting":{"recoveryStrategy":"sometimes"}})",
      "配置 broken",
  };
  for (const std::string& text : unreadable) {
    SCOPED_TRACE(text);
    QTemporaryDir home;
    // It acts by being alive: the number in the copy's name can be expected exactly because this
    // clock stands still.
    runtime::ManualClock clock;
    LogCapture log;
    storeConfigText(home.path(), text);
    PreferencesStore store(home.path());

    EXPECT_FALSE(store.readConfig().has_value());

    const QString copy = home.filePath("config-broken-1700000000000.json");
    EXPECT_EQ(filesIn(home.path()),
              QStringList({"config-broken-1700000000000.json", "shared_preferences.json"}));
    EXPECT_EQ(readFile(copy).toStdString(), text);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith("saved config unreadable (")) << log.lines[0].toStdString();
    EXPECT_TRUE(log.lines[0].endsWith("), backed up to " + copy)) << log.lines[0].toStdString();
    // Strictly longer than the fixed words and the path, so some reason must stand between the
    // brackets while its wording stays free.
    EXPECT_GT(log.lines[0].size(),
              QString("saved config unreadable (), backed up to ").size() + copy.size());
    // The stored text stays until the next save replaces it.
    EXPECT_EQ(store.instance()->getString("config"), text);
  }
}

TEST(PreferencesStoreTest, LegacyShapeIsReadWithAccessControlMovedAndNotWrittenBack) {
  QTemporaryDir home;
  const std::string legacy =
      R"({"vpnProps":{},"isAccessControl":true,"accessControl":{"mode":"acceptSelected"}})";
  storeConfigText(home.path(), legacy);
  // Taken before the store is constructed, so the last check covers opening the file as well as
  // reading the record.
  const QByteArray before = readFile(home.filePath("shared_preferences.json"));
  PreferencesStore store(home.path());

  std::optional<records::Config> config = store.readConfig();
  ASSERT_TRUE(config.has_value());
  // In the old text the flag is the top-level isAccessControl and the mode sits in a top-level
  // accessControl; both must arrive under vpnProps.
  EXPECT_TRUE(config->vpnProps.accessControl.enable);
  EXPECT_EQ(config->vpnProps.accessControl.mode, records::AccessControlMode::acceptSelected);
  EXPECT_EQ(readFile(home.filePath("shared_preferences.json")), before);
}

TEST(PreferencesStoreTest, SavedRecordIsReadByTheNextRunAndKeepsOtherKeys) {
  QTemporaryDir home;
  LogCapture log;
  records::Config config;
  config.currentProfileId = "p1";
  config.windowProps.width = 1200.0;
  {
    // The first run ends with this scope, so the store built later starts anew from what is on
    // disk.
    PreferencesStore store(home.path());
    ASSERT_TRUE(store.instance()->setBool("nv_system_proxy_initialized", true));
    savePreferences(config, store);
  }
  EXPECT_EQ(log.lines, QStringList({"save preferences"}));
  EXPECT_EQ(filesIn(home.path()), QStringList({"shared_preferences.json"}));  // no ".tmp" left

  const auto file = nlohmann::json::parse(readFile(home.filePath("shared_preferences.json")));
  ASSERT_TRUE(file.is_object());
  // The record is a string and not a nested object, the same double form that storeConfigText
  // writes.
  EXPECT_TRUE(file["config"].is_string());

  PreferencesStore next(home.path());
  EXPECT_EQ(next.readConfig(), config);
  EXPECT_EQ(next.instance()->getBool("nv_system_proxy_initialized"), true);
}

TEST(PreferencesStoreTest, UnopenableStoreReadsNothingAndWritesNothing) {
  QTemporaryDir home;
  LogCapture log;
  // The "config" value is whole but the outer object never closes, so the file itself does not
  // parse.
  const QByteArray damaged = "{\"config\": \"{}\", truncated";
  writeFile(home.filePath("shared_preferences.json"), damaged);

  PreferencesStore store(home.path());
  EXPECT_FALSE(store.isAvailable());
  // Users of instance() have to expect null here, while the store's own methods can still be
  // called: reading gives nothing and saving gives false.
  EXPECT_EQ(store.instance(), nullptr);
  EXPECT_FALSE(store.readConfig().has_value());
  EXPECT_FALSE(store.saveConfig(records::Config{}));
  savePreferences(records::Config{}, store);

  EXPECT_EQ(readFile(home.filePath("shared_preferences.json")), damaged);
  EXPECT_EQ(filesIn(home.path()), QStringList({"shared_preferences.json"}));
  EXPECT_EQ(store.preferencesFilePath(), home.filePath("shared_preferences.json"));
  EXPECT_EQ(log.lines, QStringList({"save preferences"}));
}

TEST(PreferencesStoreTest, FailedWriteLeavesFileAndMemoryAsTheyWere) {
  QTemporaryDir home;
  PreferencesStore store(home.path());
  ASSERT_TRUE(store.instance()->setString("a", "1"));
  // A directory in the way of the temporary file makes every write fail.
  ASSERT_TRUE(QDir(home.path()).mkdir("shared_preferences.json.tmp"));

  // The new value must not stay in memory either, or this run would see "2" and the next one "1".
  EXPECT_FALSE(store.instance()->setString("a", "2"));
  EXPECT_FALSE(store.instance()->remove("a"));
  EXPECT_EQ(store.instance()->getString("a"), "1");
  EXPECT_EQ(readFile(home.filePath("shared_preferences.json")), R"({"a":"1"})");
}

}  // namespace
}  // namespace nerovik::storage
