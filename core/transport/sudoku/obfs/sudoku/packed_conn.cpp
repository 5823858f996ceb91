#include "transport/sudoku/obfs/sudoku/packed_conn.h"

#include <algorithm>

#include "common/net/conn/errors.h"
#include "transport/sudoku/obfs/sudoku/conn.h"
#include "transport/sudoku/obfs/sudoku/encode.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

namespace {
// The first bytes of a connection get forced padding between them, so its start never shows
// the plain group rhythm.
constexpr size_t kProtectedPrefix = 14;
}  // namespace

PackedConn::PackedConn(conn::ConnPtr inner, TablePtr table, int padding_min, int padding_max)
    : inner_(std::move(inner)),
      table_(std::move(table)),
      rng_(SudokuRand::NewSeeded()),
      padding_threshold_(PickPaddingThreshold(rng_, padding_min, padding_max)),
      pad_marker_(table_->layout.pad_marker) {
  write_buf_.reserve(4096);
  for (uint8_t b : table_->padding_pool) {
    if (b != pad_marker_) pad_pool_.push_back(b);
  }
}

void PackedConn::PushByte(uint8_t*& out, uint8_t b) {
  bit_buf_ = bit_buf_ << 8 | b;
  bit_count_ += 8;
  while (bit_count_ >= 6) {
    bit_count_ -= 6;
    AppendGroup(out, static_cast<uint8_t>(bit_buf_ >> bit_count_));
  }
  bit_buf_ &= (uint64_t{1} << bit_count_) - 1;
}

void PackedConn::Encode(std::span<const uint8_t> p) {
  const size_t n = p.size();
  // Worst case: every group and the forced prefix padded, the marker and a trailing byte.
  write_buf_.resize(2 * ((n * 8 + 5) / 6) + 2 * kProtectedPrefix + 8);
  uint8_t* out = write_buf_.data();
  const size_t prefix = std::min(n, kProtectedPrefix);
  *out++ = PaddingByte();
  if (rng_.Intn(2) == 1) *out++ = PaddingByte();
  int gap = 1 + rng_.Intn(2);
  int count = 0;
  for (size_t k = 0; k < prefix; ++k) {
    PushByte(out, p[k]);
    if (++count >= gap) {
      *out++ = PaddingByte();
      gap = 1 + rng_.Intn(2);
      count = 0;
    }
  }
  size_t k = prefix;
  while (bit_count_ > 0 && k < n)
    PushByte(out, p[k++]);
  {
    // The bulk: locals only, so that the byte stores cannot make the compiler reload the
    // output pointer, the code table or the generator (a byte store may alias anything).
    uint8_t* w = out;
    const uint8_t* code = table_->layout.encode_group.data();
    const uint64_t threshold = padding_threshold_;
    const bool padded = threshold != 0;
    const uint8_t* pool = pad_pool_.data();
    const int pool_size = static_cast<int>(pad_pool_.size());
    SudokuRand rng = rng_;
    for (; k + 3 <= n; k += 3) {
      const uint8_t groups[4] = {static_cast<uint8_t>(p[k] >> 2),
                                 static_cast<uint8_t>((p[k] & 0x03) << 4 | p[k + 1] >> 4),
                                 static_cast<uint8_t>((p[k + 1] & 0x0F) << 2 | p[k + 2] >> 6),
                                 static_cast<uint8_t>(p[k + 2] & 0x3F)};
      if (!padded) {
        w[0] = code[groups[0]];
        w[1] = code[groups[1]];
        w[2] = code[groups[2]];
        w[3] = code[groups[3]];
        w += 4;
        continue;
      }
      for (uint8_t g : groups) {
        // Without a branch: padding falls at random, so a branch would miss at every padding
        // byte. One step gives the test (high half) and the padding byte's pick (low half); the
        // byte is always stored and kept only when the test passes.
        const uint64_t draw = rng.Uint64();
        *w = pool[((draw & 0xFFFFFFFF) * static_cast<uint64_t>(pool_size)) >> 32];
        w += (draw >> 32) < threshold;
        *w++ = code[g];
      }
    }
    out = w;
    rng_ = rng;
  }
  for (; k < n; ++k)
    PushByte(out, p[k]);
  if (bit_count_ > 0) {
    AppendGroup(out, static_cast<uint8_t>(bit_buf_ << (6 - bit_count_)));
    *out++ = pad_marker_;
    bit_buf_ = 0;
    bit_count_ = 0;
  }
  if (PaddingTest()) *out++ = PaddingByte();
  write_buf_.resize(static_cast<size_t>(out - write_buf_.data()));
}

conn::Task<conn::IoResult> PackedConn::Write(std::span<const uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (!inner_ || !table_ || pad_pool_.empty()) co_return conn::IoResult{0, conn::kClosedPipe};
  Encode(p);
  auto r = co_await inner_->Write(write_buf_);
  co_return conn::IoResult{r.err ? 0 : p.size(), r.err};
}

bool PackedConn::Decode(std::span<const uint8_t> raw, std::span<uint8_t> p, size_t& filled) {
  // Outside the coroutine and on locals: a byte store may alias anything, and a coroutine's
  // variables live in its frame, so the loop would reload every one of them after each store.
  const ByteLayout& layout = table_->layout;
  const uint8_t* in = raw.data();
  const size_t n = raw.size();
  uint8_t* out = p.data();
  const uint8_t pad_marker = pad_marker_;
  uint64_t bits = read_bit_buf_;
  int bit_count = read_bits_;
  size_t i = filled;
  size_t pos = 0;
  bool ok = true;
  while (pos < n) {
    if (bit_count == 0 && i + 3 <= p.size() && n - pos >= 4 && layout.IsHint(in[pos]) &&
        layout.IsHint(in[pos + 1]) && layout.IsHint(in[pos + 2]) && layout.IsHint(in[pos + 3])) {
      uint8_t g0 = layout.decode_group[in[pos]], g1 = layout.decode_group[in[pos + 1]];
      uint8_t g2 = layout.decode_group[in[pos + 2]], g3 = layout.decode_group[in[pos + 3]];
      out[i++] = static_cast<uint8_t>(g0 << 2 | g1 >> 4);
      out[i++] = static_cast<uint8_t>(g1 << 4 | g2 >> 2);
      out[i++] = static_cast<uint8_t>(g2 << 6 | g3);
      pos += 4;
      continue;
    }
    uint8_t b = in[pos++];
    if (layout.IsHint(b)) {
      if (!layout.group_valid[b]) {
        ok = false;
        break;
      }
      bits = bits << 6 | layout.decode_group[b];
      bit_count += 6;
      if (bit_count >= 8) {
        bit_count -= 8;
        AppendDecodedByte(p, i, pending_, static_cast<uint8_t>(bits >> bit_count));
        bits &= (uint64_t{1} << bit_count) - 1;
      }
    } else if (b == pad_marker) {
      bits = 0;
      bit_count = 0;
    }
  }
  read_bit_buf_ = bits;
  read_bits_ = bit_count;
  filled = i;
  return ok;
}

conn::Task<conn::IoResult> PackedConn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (!inner_ || !table_) co_return conn::IoResult{0, conn::kClosedPipe};
  if (pending_.Available() > 0) co_return conn::IoResult{pending_.Take(p), {}};
  size_t i = 0;
  for (;;) {
    size_t room = p.size() - i;
    size_t want = room <= (raw_buf_.size() - 64) / 2 ? 2 * room + 64 : raw_buf_.size();
    auto r = co_await inner_->Read(std::span(raw_buf_).first(want));
    std::span<const uint8_t> raw(raw_buf_.data(), r.n);
    if (!Decode(raw, p, i)) co_return conn::IoResult{0, kMapMiss};
    if (r.err) {
      if (Is(r.err, conn::kEOF)) {
        read_bit_buf_ = 0;
        read_bits_ = 0;
      }
      if (i > 0) co_return conn::IoResult{i, {}};
      if (pending_.Available() > 0) co_return conn::IoResult{pending_.Take(p), {}};
      co_return conn::IoResult{0, r.err};
    }
    if (i > 0) co_return conn::IoResult{i, {}};
  }
}

conn::ConnPtr NewServerDownlinkWriter(conn::ConnPtr inner, TablePtr table, int padding_min,
                                      int padding_max, bool pure_downlink) {
  if (pure_downlink) {
    return std::make_shared<Conn>(std::move(inner), std::move(table), padding_min, padding_max,
                                  false);
  }
  return std::make_shared<PackedConn>(std::move(inner), std::move(table), padding_min, padding_max);
}

}  // namespace tarsel::transport::sudoku::obfs::sudoku
