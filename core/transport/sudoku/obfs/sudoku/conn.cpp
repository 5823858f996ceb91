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

bool Conn::Decode(std::span<const uint8_t> raw, std::span<uint8_t> p, size_t& filled) {
  // Outside the coroutine and on locals: a byte store may alias anything, and a coroutine's
  // variables live in its frame, so the loop would reload every one of them after each store.
  const ByteLayout& layout = table_->layout;
  const HintIndex& index = table_->hint_index;
  const uint8_t* in = raw.data();
  const size_t n = raw.size();
  uint8_t* out = p.data();
  size_t i = filled;
  size_t pos = 0;
  int held = hint_count_;
  bool ok = true;
  while (pos < n) {
    if (held == 0 && i < p.size() && n - pos >= 4 && layout.IsHint(in[pos]) &&
        layout.IsHint(in[pos + 1]) && layout.IsHint(in[pos + 2]) && layout.IsHint(in[pos + 3])) {
      int v = index.Find(in[pos], in[pos + 1], in[pos + 2], in[pos + 3]);
      if (v < 0) {
        ok = false;
        break;
      }
      out[i++] = static_cast<uint8_t>(v);
      pos += 4;
      continue;
    }
    uint8_t b = in[pos++];
    if (!layout.IsHint(b)) continue;
    hint_buf_[held++] = b;
    if (held < 4) continue;
    held = 0;
    int v = index.Find(hint_buf_[0], hint_buf_[1], hint_buf_[2], hint_buf_[3]);
    if (v < 0) {
      ok = false;
      break;
    }
    AppendDecodedByte(p, i, pending_, static_cast<uint8_t>(v));
  }
  hint_count_ = held;
  filled = i;
  return ok;
}

conn::Task<conn::IoResult> Conn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (!inner_ || !table_) co_return conn::IoResult{0, conn::kClosedPipe};
  if (pending_.Available() > 0) co_return conn::IoResult{pending_.Take(p), {}};
  size_t i = 0;
  for (;;) {
    // One byte is at most nine wire bytes: a small read pulls no more than it can deliver.
    size_t room = p.size() - i;
    size_t want = room <= (raw_buf_.size() - 64) / 9 ? 9 * room + 64 : raw_buf_.size();
    auto r = co_await inner_->Read(std::span(raw_buf_).first(want));
    std::span<const uint8_t> raw(raw_buf_.data(), r.n);
    if (recording_) recorder_.insert(recorder_.end(), raw.begin(), raw.end());
    if (!Decode(raw, p, i)) co_return conn::IoResult{0, kMapMiss};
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
