#pragma once
// A map that keeps the order in which its keys were first inserted, read from and written to
// YAML and JSON in that order (the DNS nameserver policies are tried in the order written).
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/errors/errors.h"
#include "common/structure/value.h"

namespace tarsel::common::orderedmap {

using structure::Value;

template <class K, class V>
struct Pair {
  K Key;
  V Value;
};

// "missing key: %v"; none of the operations below returns it.
template <class K>
Error KeyNotFoundError(const K& key) {
  return Errorf("missing key: %v", key);
}

template <class K, class V>
class OrderedMap {
 public:
  using Entry = Pair<K, V>;
  using List = std::list<Entry>;

  // Stores `value` under `key`: an existing key keeps its place, a new one goes last.
  // Returns the value previously stored and whether there was one.
  std::pair<std::optional<V>, bool> Set(K key, V value) {
    Make();
    if (auto it = index_.find(key); it != index_.end()) {
      std::optional<V> old = std::move(it->second->Value);
      it->second->Value = std::move(value);
      return {std::move(old), true};
    }
    pairs_.push_back(Entry{key, std::move(value)});
    index_.emplace(std::move(key), std::prev(pairs_.end()));
    return {std::nullopt, false};
  }

  // The value under `key`, or null when absent.
  const V* Get(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->Value;
  }

  size_t Len() const { return index_.size(); }
  // False for the zero value, before any reader or Set made the map.
  bool made() const { return made_; }

  // From the oldest pair to the newest.
  typename List::const_iterator begin() const { return pairs_.begin(); }
  typename List::const_iterator end() const { return pairs_.end(); }

 protected:
  void Make() { made_ = true; }

 private:
  bool made_ = false;
  List pairs_;
  std::unordered_map<K, typename List::iterator> index_;
};

// The instance the configuration uses: text keys, values of any kind.
class TextMap : public OrderedMap<std::string, Value> {
 public:
  static constexpr std::string_view kTypeName = "OrderedMap";

  // From a YAML node as the value tree holds it: a mapping, entries in document order.
  Error UnmarshalYAML(const Value& node);
  // From JSON bytes; numbers become floating-point numbers.
  Error UnmarshalJSON(std::string_view json);
  // As the structure decoder calls it: the "json" tag reads JSON, every other tag YAML.
  Error UnmarshalValue(const Value& value, std::string_view tag_key);

  // "null" for an absent map; otherwise the pairs in order.
  std::string MarshalYAML() const;
  // null for an absent map; "<", ">" and "&" are written as \u003c, \u003e and \u0026.
  std::string MarshalJSON() const;

 private:
  Error ReadJSONValue(const Value& object);
};

}  // namespace tarsel::common::orderedmap
