#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "app/records/settings.h"
#include "app/storage/preferences_file.h"

namespace nerovik::storage {

// The app's one handle to its preferences file and the settings record kept in it under
// "config". The file is opened once, when the store is built; a failed open is not retried
// during the run and is not logged (the start-up check asks whether to clear the file).
class PreferencesStore {
 public:
  explicit PreferencesStore(QString homeDir);

  // The process-wide store in shell::HomeDir(), built on first use.
  static PreferencesStore& shared();

  // The opened preferences, or null when they could not be opened.
  PreferencesFile* instance() { return preferences_.get(); }
  bool isAvailable() const { return preferences_ != nullptr; }

  // The stored settings record, migrated from older shapes; none when the store is unavailable,
  // holds no "config", or holds one that cannot be read (which is first copied aside).
  std::optional<records::Config> readConfig();
  // Writes the whole record under "config"; false when the store is unavailable or the write
  // failed.
  bool saveConfig(const records::Config& config);
  // Copies an unreadable stored record to "config-broken-<ms>.json" in the home directory and
  // logs where it went. Any failure here is ignored: the run goes on with the defaults.
  void backupUnreadableConfig(const QString& text, const QString& error);

  // Reads a stored settings text: a JSON object, migrated from older shapes, then the record.
  // Throws with the reason when the text cannot be read.
  static records::Config decodeConfig(const std::string& text);

  // "shared_preferences.json" in the home directory.
  QString preferencesFilePath() const;

 private:
  QString homeDir_;
  std::unique_ptr<PreferencesFile> preferences_;
};

// The settings every member at its default: the record of a first start.
records::Config defaultConfig();

// Logs "save preferences" and writes `config` with the shared store; the answer is dropped.
void savePreferences(const records::Config& config);
void savePreferences(const records::Config& config, PreferencesStore& store);

}  // namespace nerovik::storage
