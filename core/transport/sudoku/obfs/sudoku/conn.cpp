#include "transport/sudoku/obfs/sudoku/conn.h"

#include <algorithm>

#include "common/net/conn/errors.h"
#include "transport/sudoku/obfs/sudoku/encode.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

const Error kMapMiss = Error::New("INVALID_SUDOKU_MAP_MISS");

Conn::Conn(conn::ConnPtr inner, TablePtr table, int padding_min, int padding_max, bool record)
    : LayerConn(std::move(inner)),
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
  //
  // Two passes, both without a branch per byte: padding falls at random, so a branch on it
  // would miss at every padding byte. The first keeps the hints (into a buffer of their own:
  // stores into the bytes still to be read would hold the loads up); the second looks them up
  // four at a time, after the ones a previous read left over.
  const ByteLayout& layout = table_->layout;
  const HintIndex& index = table_->hint_index;
  uint8_t* hints = hints_.data();
  size_t kept = 0;
  for (size_t k = 0; k < raw.size(); ++k) {
    const uint8_t b = raw[k];
    hints[kept] = b;
    kept += layout.IsHint(b);
  }

  uint8_t* out = p.data();
  const size_t cap = p.size();
  size_t i = filled;
  size_t j = 0;
  int held = hint_count_;
  if (held > 0) {
    while (held < 4 && j < kept)
      hint_buf_[held++] = hints[j++];
    if (held < 4) {
      hint_count_ = held;
      return true;
    }
    int v = index.Find(hint_buf_[0], hint_buf_[1], hint_buf_[2], hint_buf_[3]);
    if (v < 0) return false;
    AppendDecodedByte(p, i, pending_, static_cast<uint8_t>(v));
  }
  for (; j + 4 <= kept; j += 4) {
    int v = index.Find(hints[j], hints[j + 1], hints[j + 2], hints[j + 3]);
    if (v < 0) return false;
    if (i < cap) {
      out[i++] = static_cast<uint8_t>(v);
    } else {
      pending_.Append(static_cast<uint8_t>(v));
    }
  }
  held = 0;
  while (j < kept)
    hint_buf_[held++] = hints[j++];
  hint_count_ = held;
  filled = i;
  return true;
}

conn::Task<conn::IoResult> Conn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (!inner_ || !table_) co_return conn::IoResult{0, conn::kClosedPipe};
  if (pending_.Available() > 0) co_return conn::IoResult{pending_.Take(p), {}};
  // Allocated on the first read: a client's uplink codec never reads.
  if (raw_buf_.empty()) {
    raw_buf_.resize(kRawBuffer);
    hints_.resize(kRawBuffer);
  }
  size_t i = 0;
  for (;;) {
    // Four wire bytes carry at most one: a read of the most that fits the caller's buffer (and
    // no less than a small minimum, the rest kept for the next read).
    size_t room = p.size() - i;
    size_t want = std::clamp<size_t>(room * 4, 64, raw_buf_.size());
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
