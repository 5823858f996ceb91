#pragma once
// A compact, immutable set of domain patterns (the language of ValidAndSplitDomain), kept as
// a level-order succinct tree over the reversed patterns: one bit per node for "a key ends
// here", two bits and one byte per edge, and an index of four bytes per node. Large rule sets
// stay small and a lookup of an ASCII name allocates nothing unless it passes star labels.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::trie {

class DomainSet {
 public:
  // Membership of a host name: exact names, "*" for one label, "." / "+." for names below.
  bool Has(std::string_view domain) const;
  bool MatchDomain(std::string_view domain) const { return Has(domain); }

  const std::vector<uint64_t>& leaves() const { return leaves_; }
  const std::vector<uint64_t>& label_bitmap() const { return label_bitmap_; }
  const std::string& labels() const { return labels_; }

 private:
  friend class DomainSetBuilder;
  friend Result<std::shared_ptr<DomainSet>> ReadDomainSetBin(std::istream& in);

  void BuildIndex();
  // Number of 1 bits of the bitmap before position p.
  size_t Rank1(size_t p) const;
  // Number of 0 bits in positions 0..p.
  size_t CountZeros(size_t p) const { return p + 1 - Rank1(p + 1); }
  // First edge position of node v; npos past the last node.
  size_t EdgesOf(size_t v) const;
  // Position of the one bit that ends the edges running from position p.
  size_t EdgesEnd(size_t p) const;

  std::vector<uint64_t> leaves_;
  std::vector<uint64_t> label_bitmap_;
  std::string labels_;
  std::vector<uint32_t> ranks_;
  // Where each node's edges begin, one entry per node: a lookup step reads it directly
  // instead of selecting through rank samples and the bitmap, each a dependent cache miss
  // per label. It costs 4 bytes a node, about three times the bitmap and labels, and
  // doubles lookups on large sets.
  std::vector<uint32_t> first_edges_;
};

// Collects patterns and builds a DomainSet from them.
class DomainSetBuilder {
 public:
  // A "+." pattern adds its bare name and its below-names form; others add one key.
  Error Insert(std::string_view domain);
  void Reset() {
    key_bytes_.clear();
    key_spans_.clear();
  }
  // The set of the keys so far; null when there are none (an absent set matches nothing).
  std::shared_ptr<DomainSet> Build() const;

 private:
  // The keys' bytes one after another, and where each key lies in them: one buffer rather
  // than a string per key keeps loading a large set from allocating per name.
  std::string key_bytes_;
  std::vector<std::pair<size_t, size_t>> key_spans_;
};

// Stream errors of ReadDomainSetBin: nothing left before a field, or a field cut short.
extern const Error kEOF;
extern const Error kUnexpectedEOF;

// Reads the binary form: version byte 1, then leaves, label bitmap (counts of 64-bit
// words) and labels (count of bytes), all big-endian with signed 64-bit counts above 0.
Result<std::shared_ptr<DomainSet>> ReadDomainSetBin(std::istream& in);

}  // namespace tarsel::component::trie
