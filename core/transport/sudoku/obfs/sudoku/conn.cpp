#include "transport/sudoku/obfs/sudoku/conn.h"

#include <algorithm>

#include "common/net/conn/errors.h"
#include "transport/sudoku/obfs/sudoku/encode.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

const Error kMapMiss = Error::New("INVALID_SUDOKU_MAP_MISS");

Conn::Conn(conn::ConnPtr inner, TablePtr table, int padding_min, int padding_max, bool record)
    : inner_(std::move(inner)),
      table_(std::move(table)),
      recording_(record),
      rng_(SudokuRand::NewSeeded()),
      padding_threshold_(PickPaddingThreshold(rng_, padding_min, padding_max)) {
  write_buf_.reserve(4096);
}

void Conn::StopRecording() {
  recording_ = false;
  recorder_ = {};
}

conn::Task<conn::IoResult> Conn::Write(std::span<const uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (!inner_ || !table_) co_return conn::IoResult{0, conn::kClosedPipe};
  EncodeSudokuPayload(write_buf_, *table_, rng_, padding_threshold_, p);
  auto r = co_await inner_->Write(write_buf_);
  // Input bytes cannot be matched to wire bytes: a failed write took none of them.
  co_return conn::IoResult{r.err ? 0 : p.size(), r.err};
}

conn::Task<conn::IoResult> Conn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (!inner_ || !table_) co_return conn::IoResult{0, conn::kClosedPipe};
  if (pending_.Available() > 0) co_return conn::IoResult{pending_.Take(p), {}};
  const ByteLayout& layout = table_->layout;
  const DecodeMap& map = table_->decode_map;
  size_t i = 0;
  for (;;) {
    // One byte is at most nine wire bytes: a small read pulls no more than it can deliver.
    size_t room = p.size() - i;
    size_t want = room <= (raw_buf_.size() - 64) / 9 ? 9 * room + 64 : raw_buf_.size();
    auto r = co_await inner_->Read(std::span(raw_buf_).first(want));
    std::span<const uint8_t> raw(raw_buf_.data(), r.n);
    if (recording_) recorder_.insert(recorder_.end(), raw.begin(), raw.end());
    size_t pos = 0;
    while (pos < raw.size()) {
      if (hint_count_ == 0 && i < p.size() && raw.size() - pos >= 4 && layout.IsHint(raw[pos]) &&
          layout.IsHint(raw[pos + 1]) && layout.IsHint(raw[pos + 2]) &&
          layout.IsHint(raw[pos + 3])) {
        int v = map.Find(DecodeKey(raw[pos], raw[pos + 1], raw[pos + 2], raw[pos + 3]));
        if (v < 0) co_return conn::IoResult{0, kMapMiss};
        p[i++] = static_cast<uint8_t>(v);
        pos += 4;
        continue;
      }
      uint8_t b = raw[pos++];
      if (!layout.IsHint(b)) continue;
      hint_buf_[hint_count_++] = b;
      if (hint_count_ < 4) continue;
      hint_count_ = 0;
      int v = map.Find(DecodeKey(hint_buf_[0], hint_buf_[1], hint_buf_[2], hint_buf_[3]));
      if (v < 0) co_return conn::IoResult{0, kMapMiss};
      AppendDecodedByte(p, i, pending_, static_cast<uint8_t>(v));
    }
    if (r.err) {
      if (i > 0) co_return conn::IoResult{i, {}};
      if (pending_.Available() > 0) co_return conn::IoResult{pending_.Take(p), {}};
      co_return conn::IoResult{0, r.err};
    }
    if (i > 0) co_return conn::IoResult{i, {}};
    if (pending_.Available() > 0) co_return conn::IoResult{pending_.Take(p), {}};
  }
}

}  // namespace tarsel::transport::sudoku::obfs::sudoku
