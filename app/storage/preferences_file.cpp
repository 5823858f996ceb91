/*
 * Keeps the preferences as one JSON object in memory and mirrors it to a file. Opening parses the
 * whole file or refuses it, and the getters then read only memory. Each setter changes a copy and
 * passes it to commit, which writes the file first and replaces the values in memory only on
 * success.
 */
#include "app/storage/preferences_file.h"

#include <QFile>
#include <nlohmann/json.hpp>

#include "app/storage/atomic_file.h"

namespace nerovik::storage {

// Defined here so that the header needs no JSON library. The ordered object keeps its keys in
// insertion order when it is written back.
struct PreferencesFile::Values {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
};

std::unique_ptr<PreferencesFile> PreferencesFile::open(const QString& path) {
  auto values = std::make_unique<Values>();
  QFile file(path);
  if (file.exists()) {
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray text = file.readAll();
    // A failed readAll can return partial or empty data, so the error state has to be checked as
    // well.
    if (file.error() != QFileDevice::NoError) return nullptr;
    // With exceptions off, bad JSON gives a discarded value. An existing but empty file ends here
    // too and is refused, unlike a missing one.
    auto parsed = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
    values->object = std::move(parsed);
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<PreferencesFile>(new PreferencesFile(path, std::move(values)));
}

PreferencesFile::PreferencesFile(QString path, std::unique_ptr<Values> values)
    : path_(std::move(path)), values_(std::move(values)) {}

// Has to stand where Values is complete, since the unique_ptr deletes it.
PreferencesFile::~PreferencesFile() = default;

bool PreferencesFile::contains(const std::string& key) const {
  return values_->object.contains(key);
}

std::optional<std::string> PreferencesFile::getString(const std::string& key) const {
  auto found = values_->object.find(key);
  if (found == values_->object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<bool> PreferencesFile::getBool(const std::string& key) const {
  auto found = values_->object.find(key);
  if (found == values_->object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// The list is JSON inside a text value: the text ["a",1,"b"] gives a and b. Text that does not
// parse is no array either and gives an empty list.
std::vector<std::string> PreferencesFile::getTextList(const std::string& key) const {
  std::vector<std::string> texts;
  const std::optional<std::string> text = getString(key);
  if (!text) return texts;
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return texts;
  for (const auto& item : parsed)
    if (item.is_string()) texts.push_back(item.get<std::string>());
  return texts;
}

bool PreferencesFile::setString(const std::string& key, const std::string& value) {
  Values next = *values_;
  next.object[key] = value;
  return commit(next);
}

bool PreferencesFile::setBool(const std::string& key, bool value) {
  Values next = *values_;
  next.object[key] = value;
  return commit(next);
}

bool PreferencesFile::remove(const std::string& key) {
  if (!contains(key)) return true;
  Values next = *values_;
  next.object.erase(key);
  return commit(next);
}

bool PreferencesFile::commit(const Values& next) {
  // Texts from outside (a damaged profile name, say) may hold invalid UTF-8; they are written
  // with replacement characters rather than failing the whole store.
  const std::string text =
      next.object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  try {
    writeFileAtomically(path_, QByteArray::fromStdString(text));
  } catch (const std::exception&) {
    return false;
  }
  *values_ = next;
  return true;
}

}  // namespace nerovik::storage
