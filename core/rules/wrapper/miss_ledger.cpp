#include "rules/wrapper/miss_ledger.h"

#include <algorithm>
#include <bit>

namespace tarsel::rules::wrapper {

namespace {
constexpr size_t kWordBits = 64;
}  // namespace

MissLedger::MissLedger(size_t size)
    : size_(size), nodes_(2 * size), disabled_bits_((size + kWordBits - 1) / kWordBits) {}

void MissLedger::Record(size_t from, size_t to, int64_t now_ns) {
  to = std::min(to, size_);
  if (disabled_count_.load(std::memory_order_relaxed) == 0) {
    Cover(from, to, now_ns);
    return;
  }
  // Split the stretch around the disabled positions, a word of flags at a time.
  while (from < to) {
    size_t next = from;
    while (next < to) {
      const uint64_t word =
          disabled_bits_[next / kWordBits].load(std::memory_order_relaxed) >> (next % kWordBits);
      if (word != 0) {
        next += static_cast<size_t>(std::countr_zero(word));
        break;
      }
      next = (next / kWordBits + 1) * kWordBits;
    }
    next = std::min(next, to);
    Cover(from, next, now_ns);
    from = next + 1;
  }
}

void MissLedger::Cover(size_t from, size_t to, int64_t now_ns) {
  auto touch = [&](size_t i) {
    nodes_[i].count.fetch_add(1, std::memory_order_relaxed);
    nodes_[i].last_at.store(now_ns, std::memory_order_relaxed);
  };
  for (size_t l = from + size_, r = to + size_; l < r; l /= 2, r /= 2) {
    if (l % 2 == 1) touch(l++);
    if (r % 2 == 1) touch(--r);
  }
}

uint64_t MissLedger::Count(size_t position) const {
  uint64_t total = 0;
  for (size_t i = position + size_; i >= 1; i /= 2)
    total += nodes_[i].count.load(std::memory_order_relaxed);
  return total;
}

int64_t MissLedger::LastAt(size_t position) const {
  int64_t latest = 0;
  for (size_t i = position + size_; i >= 1; i /= 2)
    latest = std::max(latest, nodes_[i].last_at.load(std::memory_order_relaxed));
  return latest;
}

void MissLedger::SetDisabled(size_t position, bool disabled) {
  const uint64_t bit = uint64_t{1} << (position % kWordBits);
  auto& word = disabled_bits_[position / kWordBits];
  if (disabled) {
    if ((word.fetch_or(bit) & bit) == 0) disabled_count_.fetch_add(1);
  } else {
    if ((word.fetch_and(~bit) & bit) != 0) disabled_count_.fetch_sub(1);
  }
}

}  // namespace tarsel::rules::wrapper
