#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/records/record.h"
#include "app/storage/blob_store.h"

namespace nerovik::storage {

// The last list of panel records ("orders", "notices", "plans") per signed-in user, kept in the
// blob store under "nv.cache.<name>.<user key>" as a JSON array. Failures read as no list and
// are ignored on save: the list is only a head start until the panel answers.
template <class Record>
class JsonListCache {
 public:
  using Writer = std::function<records::Json(const Record&)>;
  using Reader = std::function<Record(const records::Json&)>;

  JsonListCache(std::string name, Writer writer, Reader reader, BlobStore& store)
      : name_(std::move(name)),
        writer_(std::move(writer)),
        reader_(std::move(reader)),
        store_(store) {}
  // For a record that writes itself (`toJson`) and is read by `Record::fromJson`.
  JsonListCache(std::string name, BlobStore& store)
      : JsonListCache(
            std::move(name), [](const Record& record) { return records::Json(record.toJson()); },
            [](const records::Json& json) { return Record::fromJson(json); }, store) {}

  std::string storageKey(const std::string& userKey) const {
    return "nv.cache." + name_ + "." + userKey;
  }

  std::optional<std::vector<Record>> load(const std::optional<std::string>& userKey) {
    if (!userKey) return std::nullopt;
    if (auto known = decoded_.find(*userKey); known != decoded_.end()) return known->second;
    try {
      std::optional<std::string> text = store_.read(storageKey(*userKey));
      if (!text || text->empty()) return std::nullopt;
      rawTexts_[*userKey] = *text;
      const records::Json array = records::Json::parse(*text);
      if (!array.is_array()) return std::nullopt;
      std::vector<Record> list;
      for (const records::Json& item : array) {
        if (!item.is_object()) return std::nullopt;
        list.push_back(reader_(item));
      }
      decoded_[*userKey] = list;
      return list;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // The list becomes the key's list in memory at once, also when nothing needs writing.
  void save(const std::string& userKey, const std::vector<Record>& list) {
    decoded_[userKey] = list;
    try {
      records::Json array = records::Json::array();
      for (const Record& record : list)
        array.push_back(writer_(record));
      std::string text = array.dump(-1, ' ', false, records::Json::error_handler_t::replace);
      if (auto last = rawTexts_.find(userKey); last != rawTexts_.end() && last->second == text) {
        return;
      }
      rawTexts_[userKey] = text;
      store_.write(storageKey(userKey), text);
    } catch (const std::exception&) {
      // A list that cannot be encoded is simply not cached.
    }
  }

 private:
  std::string name_;
  Writer writer_;
  Reader reader_;
  BlobStore& store_;
  std::map<std::string, std::vector<Record>> decoded_;
  std::map<std::string, std::string> rawTexts_;
};

}  // namespace nerovik::storage
