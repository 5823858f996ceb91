#include "bridge/payload.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/strfmt/sprintf.h"
#include "common/structure/nesting.h"

namespace tarsel::bridge {

Result<std::string> PayloadText(const Json& data) {
  if (!data.is_string()) return Error::New("payload is not a string");
  return data.get<std::string>();
}

Result<Json> PayloadObject(const Json& data) {
  Result<std::string> text = PayloadText(data);
  if (!text) return text.error();
  // Handlers copy and write the object back out recursively: refuse deep nesting first.
  if (Error err = common::structure::CheckNesting(*text)) return err;
  Json doc = Json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return Error::New("invalid JSON in payload");
  if (!doc.is_object()) return Error::New("payload is not a JSON object");
  return doc;
}

namespace {

Error WrongType(const char* key, const char* want) {
  return Error::New(Sprintf("payload key %q: want %s", key, want));
}

}  // namespace

template <class T>
Error ReadMember(const Json& object, const char* key, T& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return WrongType(key, "string");
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return WrongType(key, "boolean");
  } else if constexpr (std::is_integral_v<T>) {
    if (!it->is_number_integer()) return WrongType(key, "integer");
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!it->is_array()) return WrongType(key, "list of strings");
    for (const Json& item : *it) {
      if (!item.is_string()) return WrongType(key, "list of strings");
    }
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    if (!it->is_object()) return WrongType(key, "object of strings");
    for (const auto& item : it->items()) {
      if (!item.value().is_string()) return WrongType(key, "object of strings");
    }
  }
  out = it->get<T>();
  return {};
}

template Error ReadMember(const Json&, const char*, std::string&);
template Error ReadMember(const Json&, const char*, bool&);
template Error ReadMember(const Json&, const char*, int64_t&);
template Error ReadMember(const Json&, const char*, std::vector<std::string>&);
template Error ReadMember(const Json&, const char*, std::map<std::string, std::string>&);

Error ReadPayloadTexts(const Json& data,
                       std::initializer_list<std::pair<const char*, std::string*>> members) {
  Result<Json> doc = PayloadObject(data);
  if (!doc) return doc.error();
  for (const auto& [key, out] : members) {
    if (Error err = ReadMember(*doc, key, *out)) return err;
  }
  return {};
}

}  // namespace tarsel::bridge
