#pragma once
// The misses of one rule list's wrappers, recorded a stretch at a time. A walk that asks the
// rules at positions a..b-1 without a match records that stretch once, so a connection that
// matches rule 9,000 costs a few counter updates instead of 9,000. The wrappers read their
// own position back (RuleWrapper::Attach).
//
// Counts: a stretch adds 1 where it starts and takes 1 away where it ends, and a position's
// count is the sum of everything up to it (summed by blocks of 64, so a read adds up a few
// hundred words for a list of 10,000 rules). Stamps: a segment tree, where a stretch stamps
// the O(log n) nodes that cover it exactly and a position's latest stamp is the latest on its
// path to the root. Every field is one atomic word, so walks record without a lock; the
// stamps are plain stores.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarsel::rules::wrapper {

class MissLedger {
 public:
  explicit MissLedger(size_t size);

  MissLedger(const MissLedger&) = delete;
  MissLedger& operator=(const MissLedger&) = delete;

  size_t Size() const { return size_; }

  // One miss, stamped `now_ns` (nanoseconds since the Unix epoch), for every position in
  // [from, to) that is not disabled.
  void Record(size_t from, size_t to, int64_t now_ns);

  // The misses recorded for a position, and the latest stamp among them (0: none).
  uint64_t Count(size_t position) const;
  int64_t LastAt(size_t position) const;

  // A disabled position counts no misses (its wrapper is passed over unasked). The wrapper
  // keeps this copy of its switch, which the walk reads.
  void SetDisabled(size_t position, bool disabled);
  bool IsDisabled(size_t position) const {
    const uint64_t bit = uint64_t{1} << (position % 64);
    return (disabled_bits_[position / 64].load(std::memory_order_relaxed) & bit) != 0;
  }

 private:
  void Cover(size_t from, size_t to, int64_t now_ns);

  size_t size_;
  // Changes of the count at each position (unsigned: a stretch's -1 wraps and sums back),
  // and their sums per block of 64 positions.
  std::vector<std::atomic<uint64_t>> steps_;
  std::vector<std::atomic<uint64_t>> block_steps_;
  // Leaves at [size_, 2 * size_), node i's children at 2i and 2i + 1.
  std::vector<std::atomic<int64_t>> stamps_;
  std::vector<std::atomic<uint64_t>> disabled_bits_;
  std::atomic<size_t> disabled_count_{0};
};

}  // namespace tarsel::rules::wrapper
