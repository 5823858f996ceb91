#pragma once
// PackedConn: the packed downlink. The server cuts the data bits into 6-bit groups and sends
// each as one code byte of the downlink layout, about 1.33 wire bytes per data byte instead of
// four hints; the bytes still look like the layout's hints and padding. Every write starts and
// ends on a byte boundary: a write whose bits do not fill its last group ends with the pad
// marker, which tells the reader to drop the spare bits.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/net/conn/layer_conn.h"
#include "transport/sudoku/obfs/sudoku/pending_buffer.h"
#include "transport/sudoku/obfs/sudoku/sudoku_rand.h"
#include "transport/sudoku/obfs/sudoku/table.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

namespace conn = common::net::conn;

class PackedConn final : public conn::LayerConn {
 public:
  PackedConn(conn::ConnPtr inner, TablePtr table, int padding_min, int padding_max);

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;

 private:
  bool PaddingTest() { return padding_threshold_ != 0 && rng_.Uint32() < padding_threshold_; }
  uint8_t PaddingByte() { return pad_pool_[rng_.Intn(static_cast<int>(pad_pool_.size()))]; }
  // Both write at `out` and advance it; the buffer is sized for the worst case beforehand.
  void AppendGroup(uint8_t*& out, uint8_t group) {
    if (PaddingTest()) *out++ = PaddingByte();
    *out++ = table_->layout.encode_group[group & 0x3F];
  }
  void PushByte(uint8_t*& out, uint8_t b);
  // Encodes p into write_buf_; a plain function, so that its locals stay out of the coroutine
  // frame.
  void Encode(std::span<const uint8_t> p);
  // Decodes `raw` into p from p[filled] on (the rest into pending_) and advances `filled`;
  // false at a hint byte that carries no group.
  bool Decode(std::span<const uint8_t> raw, std::span<uint8_t> p, size_t& filled);

  static constexpr size_t kRawBuffer = 65536;
  // What a wire byte stands for to the reader: its 6-bit group, the pad marker, or nothing.
  static constexpr uint8_t kMarkerSymbol = 0x40;
  static constexpr uint8_t kDropSymbol = 0x80;

  TablePtr table_;
  std::vector<uint8_t> raw_buf_;
  // The kept symbols of one read.
  std::vector<uint8_t> symbols_;
  std::array<uint8_t, 256> symbol_{};
  PendingBuffer pending_;
  std::vector<uint8_t> write_buf_;
  uint64_t bit_buf_ = 0;
  int bit_count_ = 0;
  uint64_t read_bit_buf_ = 0;
  int read_bits_ = 0;
  SudokuRand rng_;
  // Seeded from rng_: the bulk of a write draws from both at once.
  SudokuRand second_rng_;
  uint64_t padding_threshold_;
  uint8_t pad_marker_;
  std::vector<uint8_t> pad_pool_;
};

// The server's downlink: a Sudoku codec writer (pure downlink) or a packed one, over `inner`.
conn::ConnPtr NewServerDownlinkWriter(conn::ConnPtr inner, TablePtr table, int padding_min,
                                      int padding_max, bool pure_downlink);

}  // namespace tarsel::transport::sudoku::obfs::sudoku
