#pragma once
// SaltFilter: the salts of the requests an AEAD server has accepted, so that a recorded request
// sent again is refused instead of being served (and its destination dialled) a second time.
//
// The filter remembers the last one to two generations of salts in two Bloom filters: new salts
// go into the current generation, and when it holds its full count the older generation is
// dropped and the current one becomes the older. Memory is fixed from the first salt on: two
// bit arrays of about 29 bits per salt of a generation (351 KiB each for the default 100,000
// salts), whatever the traffic; a filter that never records a salt takes none. A salt older than
// two generations is forgotten, and a fresh salt is taken for a replay with a probability below two
// in a million.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "common/maphash/maphash.h"

namespace tarsel::transport::shadowsocks::shadowaead {

class SaltFilter {
 public:
  static constexpr size_t kGenerationSize = 100'000;

  explicit SaltFilter(size_t generation_size = kGenerationSize);

  // Records the salt of a request that authenticated; false when the filter holds it already
  // (the request is a replay). Only authentic requests may be recorded: otherwise any prober
  // could push the salts of real clients out.
  bool Add(std::span<const uint8_t> salt);

  // The bytes the two generations hold; fixed from the first Add on.
  size_t MemoryBytes() const;

 private:
  struct Generation {
    std::vector<uint64_t> words;
    size_t count = 0;
  };
  // The bit positions of one salt, the same in both generations.
  struct Probe {
    uint64_t first;
    uint64_t step;
  };

  Probe ProbeOf(std::span<const uint8_t> salt) const;
  bool Holds(const Generation& g, const Probe& p) const;
  void Set(Generation& g, const Probe& p);

  const size_t generation_size_;
  const uint64_t bits_;
  const unsigned hashes_;
  const common::maphash::Seed first_seed_ = common::maphash::MakeSeed();
  const common::maphash::Seed step_seed_ = common::maphash::MakeSeed();
  mutable std::mutex mu_;
  Generation current_;
  Generation older_;
};

}  // namespace tarsel::transport::shadowsocks::shadowaead
