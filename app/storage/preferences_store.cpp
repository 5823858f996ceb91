/*
 * Loads and saves the settings record as JSON text under one key of the preferences file. Reading
 * decodes and migrates that text, and a text that fails to decode is copied aside and reported as
 * no settings. With no opened preferences, reads give none and saves give false.
 */
#include "app/storage/preferences_store.h"

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/runtime/clock.h"
#include "app/shell/app_log.h"
#include "app/shell/app_paths.h"

namespace nerovik::storage {
namespace {

const std::string kConfigKey = "config";

}  // namespace

// Migration edits the parsed object in place and so has to run before the record is built from it.
// Parse errors are passed on to the caller.
records::Config PreferencesStore::decodeConfig(const std::string& text) {
  records::Json stored = records::Json::parse(text);
  if (!stored.is_object()) throw std::runtime_error("config is not a JSON object");
  records::MigrateLegacySettings(stored);
  return records::Config::fromJson(stored);
}

// The path is computed from homeDir_, which works because homeDir_ is declared, and so
// initialised, before preferences_.
PreferencesStore::PreferencesStore(QString homeDir)
    : homeDir_(std::move(homeDir)), preferences_(PreferencesFile::open(preferencesFilePath())) {}

PreferencesStore& PreferencesStore::shared() {
  // Built once on the first call, even with several threads; the home directory is not asked for
  // again later.
  static PreferencesStore store(shell::HomeDir());
  return store;
}

QString PreferencesStore::preferencesFilePath() const {
  return QDir(homeDir_).filePath(QStringLiteral("shared_preferences.json"));
}

std::optional<records::Config> PreferencesStore::readConfig() {
  if (!preferences_) return std::nullopt;
  std::optional<std::string> text = preferences_->getString(kConfigKey);
  if (!text) return std::nullopt;
  try {
    return decodeConfig(*text);
  } catch (const std::exception& error) {
    // The bad text stays under its key until the next saveConfig replaces it, so the copy is made
    // now.
    backupUnreadableConfig(QString::fromStdString(*text), QString::fromUtf8(error.what()));
    return std::nullopt;
  }
}

bool PreferencesStore::saveConfig(const records::Config& config) {
  if (!preferences_) return false;
  const std::string text =
      config.toJson().dump(-1, ' ', false, records::Json::error_handler_t::replace);
  return preferences_->setString(kConfigKey, text);
}

void PreferencesStore::backupUnreadableConfig(const QString& text, const QString& error) {
  const qint64 millis = runtime::appClock().now().toMSecsSinceEpoch();
  // At 1700000000000 ms the copy is config-broken-1700000000000.json; a second one in the same
  // millisecond would overwrite it.
  const QString path = QDir(homeDir_).filePath(QStringLiteral("config-broken-%1.json").arg(millis));
  QFile copy(path);
  if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  const QByteArray bytes = text.toUtf8();
  // A short write or failed flush returns before the log line, so the log names a backup only
  // after both succeeded.
  if (copy.write(bytes) != bytes.size() || !copy.flush()) return;
  shell::AppLog::log(QStringLiteral("saved config unreadable (") + error +
                     QStringLiteral("), backed up to ") + path);
}

records::Config defaultConfig() {
  return records::Config{};
}

void savePreferences(const records::Config& config) {
  savePreferences(config, PreferencesStore::shared());
}

void savePreferences(const records::Config& config, PreferencesStore& store) {
  shell::AppLog::log(QStringLiteral("save preferences"));
  store.saveConfig(config);
}

}  // namespace nerovik::storage
