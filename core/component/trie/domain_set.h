#pragma once
// A compact, immutable set of domain patterns (the language of ValidAndSplitDomain), kept as
// a level-order succinct tree over the reversed patterns: one bit per node for "a key ends
// here", two bits and one byte per edge (the binary form), and a lookup index of about four
// bytes per edge built from them. A lookup of an ASCII name allocates nothing unless it passes
// star labels.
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

  // Sets with more labels than this are refused when read (a built one would match nothing):
  // the lookup index addresses itself with 32-bit offsets.
  static constexpr uint64_t kMaxLabels = uint64_t{1} << 28;

 private:
  friend class DomainSetBuilder;
  friend Result<std::shared_ptr<DomainSet>> ReadDomainSetBin(std::istream& in);

  void BuildIndex();

  // The lookup index, built from the vectors above when the set is made or read: one block
  // per node, depth first, each holding its edges' labels and where their child blocks are,
  // so a step down reads one place (the level order costs two dependent cache misses per
  // label) and a name's nodes below its branching point lie together. A node with one edge
  // that ends no key takes its child's block in as a prefix of bytes the query must follow,
  // so chains of such nodes cost one step. About four bytes an edge.
  struct Block;
  Block BlockAt(uint32_t at) const;

  std::vector<uint64_t> leaves_;
  std::vector<uint64_t> label_bitmap_;
  std::string labels_;
  std::string index_;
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
