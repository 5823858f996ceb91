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

// The bulk of a write, three bytes (four groups) at a time, while the bit buffer is empty; up
// to two bytes at the end are left. Plain functions on few locals: in the writer's member
// function the compiler ran out of registers and kept the generators' states in memory, which
// put a store and a load into every step.
uint8_t* EncodeWholeGroups(uint8_t* w, std::span<const uint8_t> in, const uint8_t* code) {
  const uint8_t* p = in.data();
  const uint8_t* end = p + in.size() / 3 * 3;
  for (; p != end; p += 3) {
    w[0] = code[p[0] >> 2];
    w[1] = code[(p[0] & 0x03) << 4 | p[1] >> 4];
    w[2] = code[(p[1] & 0x0F) << 2 | p[2] >> 6];
    w[3] = code[p[2] & 0x3F];
    w += 4;
  }
  return w;
}

uint8_t* EncodeWholeGroupsPadded(uint8_t* w, std::span<const uint8_t> in, const uint8_t* code,
                                 uint64_t threshold, const std::vector<uint8_t>& pad_pool,
                                 SudokuRand& first_rng, SudokuRand& second_rng) {
  const uint8_t* pool = pad_pool.data();
  const auto pool_size = static_cast<uint32_t>(pad_pool.size());
  // Two generators: each step waits for the one before it, so two chains run side by side.
  SudokuRand a = first_rng, b = second_rng;
  const uint8_t* p = in.data();
  const uint8_t* end = p + in.size() / 3 * 3;
  for (; p != end; p += 3) {
    const uint64_t d0 = a.Uint64(), d1 = b.Uint64();
    w = MaybePad(w, static_cast<uint32_t>(d0 >> 32), threshold, pool, pool_size);
    *w++ = code[p[0] >> 2];
    w = MaybePad(w, static_cast<uint32_t>(d0), threshold, pool, pool_size);
    *w++ = code[(p[0] & 0x03) << 4 | p[1] >> 4];
    w = MaybePad(w, static_cast<uint32_t>(d1 >> 32), threshold, pool, pool_size);
    *w++ = code[(p[1] & 0x0F) << 2 | p[2] >> 6];
    w = MaybePad(w, static_cast<uint32_t>(d1), threshold, pool, pool_size);
    *w++ = code[p[2] & 0x3F];
  }
  first_rng = a;
  second_rng = b;
  return w;
}

// Four symbols (no pad marker among them) to three bytes at a time, while the bit buffer is
// empty and the output has room; stops before a group with the marker. A plain function on few
// locals, so that its pointers stay in registers.
struct DecodedRun {
  size_t symbols = 0;
  size_t bytes = 0;
};

DecodedRun DecodeWholeGroups(const uint8_t* sym, size_t symbols, uint8_t* out, size_t room,
                             uint8_t marker) {
  const uint8_t* s = sym;
  const uint8_t* const s_end = sym + symbols / 4 * 4;
  uint8_t* o = out;
  uint8_t* const o_end = out + room / 3 * 3;
  while (s != s_end && o != o_end) {
    const uint8_t g0 = s[0], g1 = s[1], g2 = s[2], g3 = s[3];
    if (((g0 | g1 | g2 | g3) & marker) != 0) break;
    o[0] = static_cast<uint8_t>(g0 << 2 | g1 >> 4);
    o[1] = static_cast<uint8_t>(g1 << 4 | g2 >> 2);
    o[2] = static_cast<uint8_t>(g2 << 6 | g3);
    s += 4;
    o += 3;
  }
  return {static_cast<size_t>(s - sym), static_cast<size_t>(o - out)};
}

}  // namespace

PackedConn::PackedConn(conn::ConnPtr inner, TablePtr table, int padding_min, int padding_max)
    : LayerConn(std::move(inner)),
      table_(std::move(table)),
      rng_(SudokuRand::NewSeeded()),
      second_rng_(rng_.Uint64()),
      padding_threshold_(PickPaddingThreshold(rng_, padding_min, padding_max)),
      pad_marker_(table_->layout.pad_marker) {
  write_buf_.reserve(4096);
  for (uint8_t b : table_->padding_pool) {
    if (b != pad_marker_) pad_pool_.push_back(b);
  }
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    if (table_->layout.IsHint(byte)) {
      symbol_[b] = table_->layout.decode_group[b];
    } else {
      symbol_[b] = byte == pad_marker_ ? kMarkerSymbol : kDropSymbol;
    }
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
  if (padding_threshold_ == 0) {
    out = EncodeWholeGroups(out, p.subspan(k), table_->layout.encode_group.data());
  } else {
    out = EncodeWholeGroupsPadded(out, p.subspan(k), table_->layout.encode_group.data(),
                                  padding_threshold_, pad_pool_, rng_, second_rng_);
  }
  k += (n - k) / 3 * 3;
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
  //
  // Two passes, both without a branch per byte: padding falls at random, so a branch on it
  // would miss at every padding byte. The first keeps the symbol of every hint and pad marker
  // and drops the rest (into a buffer of its own: stores into the bytes still to be read would
  // hold the loads up); the second turns four symbols into three bytes at a time.
  uint8_t* sym = symbols_.data();
  const uint8_t* symbol_of = symbol_.data();
  size_t kept = 0;
  for (size_t k = 0; k < raw.size(); ++k) {
    const uint8_t s = symbol_of[raw[k]];
    sym[kept] = s;
    kept += s != kDropSymbol;
  }

  uint8_t* out = p.data();
  const size_t cap = p.size();
  uint64_t bits = read_bit_buf_;
  int bit_count = read_bits_;
  size_t i = filled;
  size_t j = 0;
  while (j < kept) {
    if (bit_count == 0) {
      const DecodedRun run = DecodeWholeGroups(sym + j, kept - j, out + i, cap - i, kMarkerSymbol);
      j += run.symbols;
      i += run.bytes;
      if (j == kept) break;
    }
    const uint8_t s = sym[j++];
    if (s == kMarkerSymbol) {
      bits = 0;
      bit_count = 0;
      continue;
    }
    bits = bits << 6 | s;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      AppendDecodedByte(p, i, pending_, static_cast<uint8_t>(bits >> bit_count));
      bits &= (uint64_t{1} << bit_count) - 1;
    }
  }
  read_bit_buf_ = bits;
  read_bits_ = bit_count;
  filled = i;
  // Every hint byte carries a group in each layout: no input is refused here.
  return true;
}

conn::Task<conn::IoResult> PackedConn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (!inner_ || !table_) co_return conn::IoResult{0, conn::kClosedPipe};
  if (pending_.Available() > 0) co_return conn::IoResult{pending_.Take(p), {}};
  // Allocated on the first read: a client's uplink codec never reads.
  if (raw_buf_.empty()) {
    raw_buf_.resize(kRawBuffer);
    symbols_.resize(kRawBuffer);
  }
  size_t i = 0;
  for (;;) {
    // Four wire bytes carry at most three: a read of the most that fits the caller's buffer
    // (and no less than a small minimum, the rest kept for the next read).
    size_t room = p.size() - i;
    size_t want = std::clamp<size_t>(room / 3 * 4, 64, raw_buf_.size());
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
    if (pending_.Available() > 0) co_return conn::IoResult{pending_.Take(p), {}};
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
