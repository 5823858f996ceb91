#pragma once
// The engine keeps proxies and providers in name-keyed tables it swaps whole; a route reads
// one snapshot, which may be absent before the first configuration.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace tarsel::hub::route {

// The entry with the name; null when the table is absent or has no such entry.
template <class Table>
typename Table::mapped_type FindByName(const std::shared_ptr<const Table>& table,
                                       const std::string& name) {
  if (!table) return nullptr;
  auto it = table->find(name);
  return it == table->end() ? nullptr : it->second;
}

// The body that lists a table: {"<key>": {name: entry's JSON form, ...}}.
template <class Table, class ToJSON>
nlohmann::json ListingBody(const char* key, const std::shared_ptr<const Table>& table,
                           ToJSON to_json) {
  nlohmann::json entries = nlohmann::json::object();
  if (table)
    for (const auto& [name, entry] : *table)
      entries[name] = to_json(*entry);
  nlohmann::json body;
  body[key] = std::move(entries);
  return body;
}

}  // namespace tarsel::hub::route
