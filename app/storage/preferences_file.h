#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nerovik::storage {

// The key-value preferences of the app: one JSON object in one file ("shared_preferences.json"
// in the home directory), read whole when opened and written whole after every change.
// Values are texts or booleans.
class PreferencesFile {
 public:
  // None when the file exists but cannot be read or does not hold a JSON object; a missing file
  // opens as empty (it is created by the first change).
  static std::unique_ptr<PreferencesFile> open(const QString& path);
  ~PreferencesFile();

  bool contains(const std::string& key) const;
  // None when the key is missing or holds another kind of value.
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;
  // A text that holds a JSON array, as the array's texts (other items are passed over); empty
  // when the key is missing or its text is no array.
  std::vector<std::string> getTextList(const std::string& key) const;

  // Each change is written to the file before it answers; false (and no change in memory)
  // when the file cannot be written.
  bool setString(const std::string& key, const std::string& value);
  bool setBool(const std::string& key, bool value);
  // Removing a missing key succeeds without writing.
  bool remove(const std::string& key);

  const QString& path() const { return path_; }

 private:
  struct Values;
  PreferencesFile(QString path, std::unique_ptr<Values> values);
  bool commit(const Values& next);

  QString path_;
  std::unique_ptr<Values> values_;
};

}  // namespace nerovik::storage
