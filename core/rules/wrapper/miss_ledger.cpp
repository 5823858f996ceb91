#include "rules/wrapper/miss_ledger.h"

#include <algorithm>
#include <bit>

namespace tarsel::rules::wrapper {

namespace {
constexpr size_t kBlock = 64;
}  // namespace

MissLedger::MissLedger(size_t size)
    : size_(size),
      steps_(size),
      block_steps_(size / kBlock + 1),
      stamps_(2 * size),
      disabled_bits_(size / kBlock + 1) {}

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
          disabled_bits_[next / kBlock].load(std::memory_order_relaxed) >> (next % kBlock);
      if (word != 0) {
        next += static_cast<size_t>(std::countr_zero(word));
        break;
      }
      next = (next / kBlock + 1) * kBlock;
    }
    next = std::min(next, to);
    Cover(from, next, now_ns);
    from = next + 1;
  }
}

void MissLedger::Cover(size_t from, size_t to, int64_t now_ns) {
  if (from >= to) return;
  // The start before the end: a reader that sees the end also sees the start (Count reads
  // backwards), so it never finds a count below zero.
  steps_[from].fetch_add(1, std::memory_order_relaxed);
  block_steps_[from / kBlock].fetch_add(1, std::memory_order_release);
  if (to < size_) {
    steps_[to].fetch_sub(1, std::memory_order_release);
    block_steps_[to / kBlock].fetch_sub(1, std::memory_order_release);
  }
  for (size_t l = from + size_, r = to + size_; l < r; l /= 2, r /= 2) {
    if (l % 2 == 1) stamps_[l++].store(now_ns, std::memory_order_relaxed);
    if (r % 2 == 1) stamps_[--r].store(now_ns, std::memory_order_relaxed);
  }
}

uint64_t MissLedger::Count(size_t position) const {
  // From the position backwards, so that a stretch recorded meanwhile is seen with its start
  // whenever its end is seen. One still in progress may show for a moment beyond its end.
  uint64_t total = 0;
  const size_t block = position / kBlock;
  for (size_t p = position + 1; p-- > block * kBlock;)
    total += steps_[p].load(std::memory_order_acquire);
  for (size_t b = block; b-- > 0;)
    total += block_steps_[b].load(std::memory_order_acquire);
  return total;
}

int64_t MissLedger::LastAt(size_t position) const {
  int64_t latest = 0;
  for (size_t i = position + size_; i >= 1; i /= 2)
    latest = std::max(latest, stamps_[i].load(std::memory_order_relaxed));
  return latest;
}

void MissLedger::SetDisabled(size_t position, bool disabled) {
  const uint64_t bit = uint64_t{1} << (position % kBlock);
  auto& word = disabled_bits_[position / kBlock];
  if (disabled) {
    if ((word.fetch_or(bit) & bit) == 0) disabled_count_.fetch_add(1);
  } else {
    if ((word.fetch_and(~bit) & bit) != 0) disabled_count_.fetch_sub(1);
  }
}

}  // namespace tarsel::rules::wrapper
