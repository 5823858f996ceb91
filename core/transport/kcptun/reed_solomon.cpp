/*
 * Builds the encoding matrix once, in the constructor, and expands its parity rows into lookup
 * tables that Encode multiplies the data shards by. ReconstructData works from the same matrix: it
 * takes the rows of the shards that arrived, inverts them and computes just the lost data shards.
 * Nothing changes after construction. Both ends must build the same matrix, or rebuilt shards come
 * out wrong.
 */
#include "transport/kcptun/reed_solomon.h"

#include <isa-l.h>

namespace tarsel::transport::kcptun {

ReedSolomon::ReedSolomon(int data, int parity) : data_(data), parity_(parity) {
  const int total = data + parity;
  std::vector<uint8_t> vandermonde(static_cast<size_t>(total * data));
  // With data 2 and parity 1 the rows are 1 0, 1 1 and 1 2.
  for (int r = 0; r < total; ++r) {
    uint8_t v = 1;
    for (int c = 0; c < data; ++c) {
      vandermonde[r * data + c] = v;
      v = gf_mul(v, static_cast<uint8_t>(r));
    }
  }
  // A copy, because gf_invert_matrix overwrites its input and the product below still reads these
  // rows.
  std::vector<uint8_t> top(vandermonde.begin(), vandermonde.begin() + data * data);
  std::vector<uint8_t> top_inverse(top.size());
  // The top of a Vandermonde matrix with distinct rows is always invertible.
  gf_invert_matrix(top.data(), top_inverse.data(), data);
  matrix_.assign(static_cast<size_t>(total * data), 0);
  // For data 2 and parity 1 the product is 1 0, 0 1 and 3 2, so a parity byte is 3*d0 ^ 2*d1.
  for (int r = 0; r < total; ++r) {
    for (int c = 0; c < data; ++c) {
      uint8_t acc = 0;
      for (int k = 0; k < data; ++k) {
        acc ^= gf_mul(vandermonde[r * data + k], top_inverse[k * data + c]);
      }
      matrix_[r * data + c] = acc;
    }
  }
  parity_tables_.resize(static_cast<size_t>(32 * data * parity));
  ec_init_tables(data, parity, matrix_.data() + static_cast<size_t>(data * data),
                 parity_tables_.data());
}

void ReedSolomon::Encode(std::span<const uint8_t* const> data, std::span<uint8_t* const> parity,
                         size_t size) const {
  ec_encode_data(static_cast<int>(size), data_, parity_,
                 const_cast<uint8_t*>(parity_tables_.data()), const_cast<uint8_t**>(data.data()),
                 const_cast<uint8_t**>(parity.data()));
}

bool ReedSolomon::ReconstructData(std::span<const uint8_t* const> shards,
                                  std::span<uint8_t* const> out, size_t size) const {
  std::vector<int> present;
  // Stops at data_ shards, lowest index first, so the matrix to invert is square and parity is
  // used just to fill gaps.
  for (int i = 0; i < data_ + parity_ && static_cast<int>(present.size()) < data_; ++i) {
    if (shards[i]) present.push_back(i);
  }
  if (static_cast<int>(present.size()) < data_) return false;
  std::vector<int> missing;
  for (int i = 0; i < data_; ++i) {
    if (!shards[i]) missing.push_back(i);
  }
  if (missing.empty()) return true;
  std::vector<uint8_t> sub(static_cast<size_t>(data_ * data_));
  for (int r = 0; r < data_; ++r) {
    for (int c = 0; c < data_; ++c)
      sub[r * data_ + c] = matrix_[present[r] * data_ + c];
  }
  std::vector<uint8_t> inverse(sub.size());
  if (gf_invert_matrix(sub.data(), inverse.data(), data_) != 0) return false;
  // Row i of the inverse turns the present shards back into data shard i.
  std::vector<uint8_t> rows;
  std::vector<uint8_t*> targets;
  for (int i : missing) {
    // With data 2, parity 1 and shard 0 lost, this row is f5 f4: d0 = 0xf5*d1 ^ 0xf4*parity.
    rows.insert(rows.end(), inverse.begin() + i * data_, inverse.begin() + (i + 1) * data_);
    targets.push_back(out[i]);
  }
  std::vector<uint8_t> tables(static_cast<size_t>(32 * data_) * missing.size());
  const int m = static_cast<int>(missing.size());
  ec_init_tables(data_, m, rows.data(), tables.data());
  std::vector<uint8_t*> sources;
  // Same order as the rows of `sub`, since the inverse's columns follow it.
  for (int i : present)
    sources.push_back(const_cast<uint8_t*>(shards[i]));
  ec_encode_data(static_cast<int>(size), data_, m, tables.data(), sources.data(), targets.data());
  return true;
}

}  // namespace tarsel::transport::kcptun
