/*
 * Matches names against exact, domain, keyword and regular-expression patterns. AddPattern
 * collects them, Build then turns the collected texts into a two-level hash table and completes
 * the automaton, and Match only reads the result. Build has to run once, after the last AddPattern
 * and before the first Match, because it empties the map it works from. Names and keywords are
 * read from the last byte to the first, so that one running hash yields the hash of every suffix
 * on the way.
 */
#include "component/geodata/router/mph_matcher_group.h"

#include <re2/re2.h>

#include <algorithm>

#include "common/unicode/lower.h"

namespace tarsel::component::geodata::router {

namespace {

constexpr uint32_t kPrime = 16777619;

// Symbols of the keyword alphabet; every other byte (non-ASCII ones included) shares symbol 0
// with a/A.
int Symbol(unsigned char c) {
  // Results stay within 0 to 52, the bounds of State::trie: letters take 0 to 25, punctuation 26
  // to 42, digits 43 to 52.
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return 43 + (c - '0');
  switch (c) {
    case '!':
      return 26;
    case '$':
      return 27;
    case '&':
      return 28;
    case '\'':
      return 29;
    case '(':
      return 30;
    case ')':
      return 31;
    case '*':
      return 32;
    case '+':
      return 33;
    case ',':
      return 34;
    case ';':
      return 35;
    case '=':
      return 36;
    case ':':
      return 37;
    case '%':
      return 38;
    case '-':
      return 39;
    case '.':
      return 40;
    case '_':
      return 41;
    case '~':
      return 42;
  }
  return 0;
}

// A seeded 64-bit string hash for the table; the table is rebuilt at every load, so any
// well-mixed seeded hash gives the same answers.
uint64_t SeededHash(std::string_view s, uint32_t seed) {
  uint64_t h = 0xcbf29ce484222325ULL ^ (static_cast<uint64_t>(seed) * 0x9e3779b97f4a7c15ULL);
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // Folds the high bits into the low ones, since callers keep only the low bits through a mask.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Gives the smallest power of two strictly above v for v > 1, so 3 gives 4 and 4 gives 8; 0 and 1
// give 1.
uint32_t NextPow2(uint32_t v) {
  if (v <= 1) return 1;
  uint32_t bits = 0;
  while (v >> bits)
    ++bits;
  return 1u << bits;
}

}  // namespace

uint32_t RollingHash(std::string_view s) {
  uint32_t h = 0;
  for (size_t i = s.size(); i-- > 0;)
    h = h * kPrime + static_cast<unsigned char>(s[i]);
  return h;
}

// State 0 is the root. While keywords are added, a next of 0 means there is no child yet.
ACAutomaton::ACAutomaton() : states_(1) {}

void ACAutomaton::Add(std::string_view keyword) {
  uint32_t node = 0;
  for (size_t i = keyword.size(); i-- > 0;) {
    const int x = Symbol(static_cast<unsigned char>(keyword[i]));
    if (states_[node].trie[x].next == 0) {
      // Growing the vector may move all states, so states_[node] is indexed afresh below and no
      // reference is held across this call.
      states_.emplace_back();
      const auto fresh = static_cast<uint32_t>(states_.size() - 1);
      states_[node].trie[x] = {true, fresh};
    }
    node = states_[node].trie[x].next;
  }
  states_[node].exists = true;
}

void ACAutomaton::Build() {
  std::vector<uint32_t> queue;
  // States at depth one need their own step: the general rule below would make each of them its
  // own fallback.
  for (const Edge& e : states_[0].trie) {
    if (e.real && e.next != 0) {
      states_[e.next].fail = 0;
      queue.push_back(e.next);
    }
  }
  // Breadth-first order means that a state's fallback, which is always shallower, is already
  // complete when it is read here.
  for (size_t at = 0; at < queue.size(); ++at) {
    const uint32_t s = queue[at];
    // Ending on a state also ends any keyword that is a suffix of its path. With "c" and "bcd",
    // stored as "c" and "dcb", the state for "dc" falls back to "c" and so matches "cd".
    if (states_[states_[s].fail].exists) states_[s].exists = true;
    for (int x = 0; x < 53; ++x) {
      Edge& e = states_[s].trie[x];
      const uint32_t via_fail = states_[states_[s].fail].trie[x].next;
      if (e.real && e.next != 0) {
        states_[e.next].fail = via_fail;
        queue.push_back(e.next);
      } else {
        // Missing edges borrow the fallback's target, so Match takes exactly one step per byte and
        // never follows fail.
        e = {false, via_fail};
      }
    }
  }
}

bool ACAutomaton::Match(std::string_view name) const {
  uint32_t node = 0;
  for (size_t i = name.size(); i-- > 0;) {
    node = states_[node].trie[Symbol(static_cast<unsigned char>(name[i]))].next;
    if (states_[node].exists) return true;
  }
  return false;
}

MphMatcherGroup::MphMatcherGroup() = default;
MphMatcherGroup::~MphMatcherGroup() = default;

Result<uint32_t> MphMatcherGroup::AddPattern(const std::string& pattern, MatcherType type) {
  switch (type) {
    case MatcherType::Substr:
      if (!ac_) ac_ = std::make_unique<ACAutomaton>();
      ac_->Add(pattern);
      break;
    case MatcherType::Regex: {
      re2::RE2::Options options;
      options.set_log_errors(false);
      // Compiled as written: lower-casing the pattern would change its meaning, for instance \D
      // into \d.
      auto re = std::make_shared<const re2::RE2>(pattern, options);
      if (!re->ok()) return Errorf("error parsing regexp: %s: `%s`", re->error(), pattern);
      other_matchers_.push_back({std::move(re), count_});
      break;
    }
    case MatcherType::Full: {
      const std::string p = common::unicode::ToLower(pattern);
      // Keying by text merges duplicates. Build depends on that, because two equal texts would
      // share a slot under every seed and its search would never end.
      rule_map_[p] = RollingHash(p);
      break;
    }
    case MatcherType::Domain: {
      const std::string p = common::unicode::ToLower(pattern);
      const uint32_t h = RollingHash(p);
      // Two rules: the dotted form catches subdomains, the bare one the domain itself. Prepending
      // a byte is one more step of the backward hash, so h is extended, not recomputed.
      rule_map_["." + p] = h * kPrime + '.';
      rule_map_[p] = h;
      break;
    }
  }
  return count_;
}

void MphMatcherGroup::Build() {
  if (ac_) ac_->Build();
  // Lookup indexes the tables without a bounds check, so at least one rule must exist.
  if (rule_map_.empty()) rule_map_["empty___"] = RollingHash("empty___");
  const auto n = static_cast<uint32_t>(rule_map_.size());
  // With 300 rules this gives 128 buckets (300 / 4 = 75, rounded up) and 512 slots below.
  level0_.assign(NextPow2(n / 4), 0);
  level0_mask_ = static_cast<uint32_t>(level0_.size() - 1);
  level1_.assign(NextPow2(n), 0);
  level1_mask_ = static_cast<uint32_t>(level1_.size() - 1);
  std::vector<std::vector<uint32_t>> buckets(level0_.size());
  rules_.clear();
  rules_.reserve(n);
  for (auto& [text, hash] : rule_map_) {
    buckets[hash & level0_mask_].push_back(static_cast<uint32_t>(rules_.size()));
    rules_.push_back(text);
  }
  rule_map_.clear();
  std::vector<uint32_t> order;
  for (uint32_t b = 0; b < buckets.size(); ++b) {
    if (!buckets[b].empty()) order.push_back(b);
  }
  // Crowded buckets are placed first, while most slots are free; small ones fit easily later.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return buckets[a].size() > buckets[b].size(); });
  std::vector<bool> taken(level1_.size(), false);
  std::vector<uint32_t> slots;
  for (uint32_t b : order) {
    // Tries seeds until every rule of the bucket lands on a free slot of its own. Slots are marked
    // only after the whole bucket fits, so a failed seed leaves nothing behind.
    for (uint32_t seed = 0;; ++seed) {
      slots.clear();
      bool ok = true;
      for (uint32_t rule : buckets[b]) {
        const auto slot = static_cast<uint32_t>(SeededHash(rules_[rule], seed) & level1_mask_);
        if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
          ok = false;
          break;
        }
        slots.push_back(slot);
      }
      if (!ok) continue;
      for (size_t i = 0; i < slots.size(); ++i) {
        taken[slots[i]] = true;
        level1_[slots[i]] = buckets[b][i];
      }
      level0_[b] = seed;
      break;
    }
  }
}

bool MphMatcherGroup::Lookup(uint32_t h, std::string_view text) const {
  const uint32_t seed = level0_[h & level0_mask_];
  const auto slot = static_cast<uint32_t>(SeededHash(text, seed) & level1_mask_);
  // The hashes only pick a candidate and the comparison decides. Slots that were never filled hold
  // 0 and point at rule 0, which this test rejects unless the text really is that rule.
  return rules_[level1_[slot]] == text;
}

std::vector<uint32_t> MphMatcherGroup::Match(std::string_view name) const {
  uint32_t h = 0;
  for (size_t i = name.size(); i-- > 0;) {
    h = h * kPrime + static_cast<unsigned char>(name[i]);
    // Here h already covers the suffix with its dot, as the dotted rules were hashed.
    // "x.a.example" probes ".example", then ".a.example".
    if (name[i] == '.' && Lookup(h, name.substr(i))) return {1};
  }
  if (Lookup(h, name)) return {1};
  if (ac_ && ac_->Match(name)) return {1};
  for (const auto& entry : other_matchers_) {
    if (re2::RE2::PartialMatch(name, *entry.m)) return {entry.id};
  }
  return {};
}

}  // namespace tarsel::component::geodata::router
