#include "rules/index/domain_index.h"

#include <algorithm>

namespace tarsel::rules::index {

namespace {

// FNV-1a over the bytes from the last to the first: the hash of the text after a dot is the
// running value when the scan reaches that dot.
constexpr uint64_t kHashStart = 0xcbf29ce484222325ULL;
uint64_t HashStep(uint64_t hash, char c) {
  return (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
}
uint64_t HashFromRight(std::string_view text) {
  uint64_t hash = kHashStart;
  for (size_t i = text.size(); i-- > 0;)
    hash = HashStep(hash, text[i]);
  return hash;
}
// Spreads the bits, so that the low ones can pick the slot.
uint64_t Mix(uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  return hash ^ (hash >> 33);
}

}  // namespace

DomainIndex::Names& DomainIndex::NamesOf(const std::string& name) {
  auto [it, added] = adding_.try_emplace(name, static_cast<uint32_t>(names_.size()));
  if (added) names_.push_back({name, {}, {}});
  return names_[it->second];
}

void DomainIndex::AddDomain(const std::string& domain, Position position) {
  NamesOf(domain).exact.Add(position);
}

void DomainIndex::AddSuffix(const std::string& suffix, Position position) {
  NamesOf(suffix).suffix.Add(position);
}

void DomainIndex::AddKeyword(const std::string& keyword, Position position) {
  keywords_.Add(keyword, position);
}

void DomainIndex::Build() {
  keywords_.Build();
  adding_ = {};
  size_t size = 1;
  while (size < 2 * names_.size())
    size *= 2;
  slots_.assign(size, {});
  for (uint32_t i = 0; i < names_.size(); ++i) {
    const uint64_t hash = Mix(HashFromRight(names_[i].name));
    size_t slot = hash & (size - 1);
    while (slots_[slot].names != UINT32_MAX)
      slot = (slot + 1) & (size - 1);
    slots_[slot] = {hash, i};
  }
}

const DomainIndex::Names* DomainIndex::Find(uint64_t hash, std::string_view name) const {
  hash = Mix(hash);
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask; slots_[slot].names != UINT32_MAX; slot = (slot + 1) & mask) {
    if (slots_[slot].hash == hash && names_[slots_[slot].names].name == name) {
      return &names_[slots_[slot].names];
    }
  }
  return nullptr;
}

Position DomainIndex::First(std::string_view host, Position from) const {
  Position best = kNoPosition;
  if (!names_.empty()) {
    uint64_t hash = kHashStart;
    for (size_t i = host.size(); i-- > 0;) {
      // A suffix matches the text after any dot of the host.
      if (host[i] == '.') {
        if (const Names* names = Find(hash, host.substr(i + 1))) {
          best = std::min(best, names->suffix.FirstFrom(from));
        }
      }
      hash = HashStep(hash, host[i]);
    }
    if (const Names* names = Find(hash, host)) {
      best = std::min({best, names->exact.FirstFrom(from), names->suffix.FirstFrom(from)});
    }
  }
  if (!keywords_.empty() && best != from) best = std::min(best, keywords_.First(host, from));
  return best;
}

}  // namespace tarsel::rules::index
