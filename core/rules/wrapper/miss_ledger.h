#pragma once
// The misses of one rule list's wrappers, recorded a stretch at a time. A walk that asks the
// rules at positions a..b-1 without a match records that stretch once, so a connection that
// matches rule 9,000 costs a few counter updates instead of 9,000. The wrappers read their
// own position back (RuleWrapper::Attach).
//
// The stretches live in a segment tree: a stretch adds to the O(log n) nodes that cover it
// exactly, and a position's total is the sum over the nodes on its path to the root. Every
// field is one atomic word, so walks record without a lock.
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

  // A disabled position counts no misses (its wrapper is passed over unasked).
  void SetDisabled(size_t position, bool disabled);

 private:
  struct Node {
    std::atomic<uint64_t> count{0};
    std::atomic<int64_t> last_at{0};
  };

  void Cover(size_t from, size_t to, int64_t now_ns);

  size_t size_;
  // Leaves at [size_, 2 * size_), node i's children at 2i and 2i + 1.
  std::vector<Node> nodes_;
  std::vector<std::atomic<uint64_t>> disabled_bits_;
  std::atomic<size_t> disabled_count_{0};
};

}  // namespace tarsel::rules::wrapper
