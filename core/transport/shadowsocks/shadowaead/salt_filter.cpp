#include "transport/shadowsocks/shadowaead/salt_filter.h"

#include <algorithm>
#include <cmath>

namespace tarsel::transport::shadowsocks::shadowaead {

namespace {

// The false-positive rate of a full generation; a lookup asks both, so a fresh salt is refused
// with at most twice this.
constexpr double kFalsePositive = 1e-6;

uint64_t BitsFor(size_t salts) {
  // m = -n ln p / (ln 2)^2, rounded up to whole words.
  const double ln2 = std::log(2.0);
  const double bits = -static_cast<double>(salts) * std::log(kFalsePositive) / (ln2 * ln2);
  const auto words = static_cast<uint64_t>(std::ceil(bits / 64));
  return std::max<uint64_t>(words, 1) * 64;
}

unsigned HashesFor(uint64_t bits, size_t salts) {
  // k = m/n ln 2
  const double k = static_cast<double>(bits) / static_cast<double>(salts) * std::log(2.0);
  return std::max(1u, static_cast<unsigned>(std::lround(k)));
}

}  // namespace

SaltFilter::SaltFilter(size_t generation_size)
    : generation_size_(std::max<size_t>(generation_size, 1)),
      bits_(BitsFor(generation_size_)),
      hashes_(HashesFor(bits_, generation_size_)) {}

SaltFilter::Probe SaltFilter::ProbeOf(std::span<const uint8_t> salt) const {
  // Two seeded hashes give every position (Kirsch and Mitzenmacher): first + i * step. An odd
  // step never repeats a position within one pass over a power-of-two range, and spreads well
  // over any other.
  return {common::maphash::detail::HashBytes(first_seed_.s, salt.data(), salt.size()),
          common::maphash::detail::HashBytes(step_seed_.s, salt.data(), salt.size()) | 1};
}

bool SaltFilter::Holds(const Generation& g, const Probe& p) const {
  for (unsigned i = 0; i < hashes_; ++i) {
    const uint64_t bit = (p.first + i * p.step) % bits_;
    if (!((g.words[bit / 64] >> (bit % 64)) & 1)) return false;
  }
  return true;
}

void SaltFilter::Set(Generation& g, const Probe& p) {
  for (unsigned i = 0; i < hashes_; ++i) {
    const uint64_t bit = (p.first + i * p.step) % bits_;
    g.words[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  ++g.count;
}

bool SaltFilter::Add(std::span<const uint8_t> salt) {
  const Probe p = ProbeOf(salt);
  std::lock_guard lock(mu_);
  if (current_.words.empty()) {
    current_.words.assign(bits_ / 64, 0);
    older_.words.assign(bits_ / 64, 0);
  }
  if (Holds(current_, p) || Holds(older_, p)) return false;
  if (current_.count >= generation_size_) {
    std::swap(current_, older_);
    std::fill(current_.words.begin(), current_.words.end(), 0);
    current_.count = 0;
  }
  Set(current_, p);
  return true;
}

size_t SaltFilter::MemoryBytes() const {
  std::lock_guard lock(mu_);
  return (current_.words.capacity() + older_.words.capacity()) * sizeof(uint64_t);
}

}  // namespace tarsel::transport::shadowsocks::shadowaead
