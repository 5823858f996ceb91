#pragma once
// A set of unsigned integers kept as disjoint, non-adjacent closed ranges: received packet
// numbers, acknowledged stream bytes, byte ranges waiting to be (re)sent.
#include <cstdint>
#include <map>
#include <optional>

namespace tarsel::transport::quic {

class RangeSet {
 public:
  // Adds [first, last].
  void Add(uint64_t first, uint64_t last);
  // Removes [first, last].
  void Remove(uint64_t first, uint64_t last);
  bool Contains(uint64_t value) const;
  bool Empty() const { return ranges_.empty(); }
  size_t Count() const { return ranges_.size(); }
  // The lowest range, if any.
  std::optional<std::pair<uint64_t, uint64_t>> First() const;
  std::optional<uint64_t> Max() const;
  // first -> last, ascending.
  const std::map<uint64_t, uint64_t>& Ranges() const { return ranges_; }
  void Clear() { ranges_.clear(); }

 private:
  std::map<uint64_t, uint64_t> ranges_;
};

}  // namespace tarsel::transport::quic
