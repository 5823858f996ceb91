#pragma once
// ReedSolomon: the erasure code of the error-correction layer, over GF(2^8) with the
// polynomial 0x11d. The encoding matrix is the peers': a Vandermonde matrix (row r, column c
// holds r^c) multiplied by the inverse of its top square, so the data shards pass unchanged
// and every set of `data` shards recovers the rest.
#include <cstdint>
#include <span>
#include <vector>

namespace tarsel::transport::kcptun {

class ReedSolomon {
 public:
  ReedSolomon(int data, int parity);

  int DataShards() const { return data_; }
  int ParityShards() const { return parity_; }
  // Fills the parity shards from the data shards; all have `size` bytes.
  void Encode(std::span<const uint8_t* const> data, std::span<uint8_t* const> parity,
              size_t size) const;
  // `shards` (data then parity, `size` bytes each; null where missing) with at least `data`
  // present: rebuilds the missing data shards into their buffers, which the caller provides
  // in `out` at the same index. False when too few are present.
  bool ReconstructData(std::span<const uint8_t* const> shards, std::span<uint8_t* const> out,
                       size_t size) const;

 private:
  int data_;
  int parity_;
  std::vector<uint8_t> matrix_;  // (data + parity) rows of `data` columns
  std::vector<uint8_t> parity_tables_;
};

}  // namespace tarsel::transport::kcptun
