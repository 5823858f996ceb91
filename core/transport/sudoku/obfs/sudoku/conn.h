#pragma once
// Conn: a stream carried as Sudoku hints. A write turns every byte into one of its hint sets,
// sends the four hints in a random order and sprinkles padding between them; a read skips every
// byte that is no hint and looks each group of four hints up. On the server the connection can
// also keep every raw byte it reads, so that a client that fails the handshake can be handed,
// bytes and all, to a fallback.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/net/conn/layer_conn.h"
#include "transport/sudoku/obfs/sudoku/pending_buffer.h"
#include "transport/sudoku/obfs/sudoku/sudoku_rand.h"
#include "transport/sudoku/obfs/sudoku/table.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

namespace conn = common::net::conn;

// Four hints that form no hint set of the table.
extern const Error kMapMiss;  // "INVALID_SUDOKU_MAP_MISS"

class Conn final : public conn::LayerConn {
 public:
  Conn(conn::ConnPtr inner, TablePtr table, int padding_min, int padding_max, bool record);

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;

  // Ends recording and drops what was recorded.
  void StopRecording();
  // The raw bytes read so far, in order, while recording; nothing after StopRecording.
  std::vector<uint8_t> GetBufferedAndRecorded() const { return recorder_; }

 private:
  // Decodes `raw` into p from p[filled] on (the rest into pending_) and advances `filled`;
  // false at four hints that are no hint set.
  bool Decode(std::span<const uint8_t> raw, std::span<uint8_t> p, size_t& filled);

  static constexpr size_t kRawBuffer = 65536;

  TablePtr table_;
  bool recording_ = false;
  std::vector<uint8_t> recorder_;
  std::vector<uint8_t> raw_buf_;
  // The hints of one read.
  std::vector<uint8_t> hints_;
  PendingBuffer pending_;
  std::array<uint8_t, 4> hint_buf_{};
  int hint_count_ = 0;
  std::vector<uint8_t> write_buf_;
  SudokuRand rng_;
  uint64_t padding_threshold_;
};

}  // namespace tarsel::transport::sudoku::obfs::sudoku
