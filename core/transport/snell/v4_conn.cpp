/*
 * Turns plaintext into version-4 frames and back, with a separate key and nonce for each
 * direction, set up on its first use. Read hands out pending_ and calls ReadFrame once that is
 * used up. Write cuts its input by NextPayloadLimit, WritePacketFrame skips that schedule, and
 * both send through WriteFrame. The two ends stay in step only if each advances its nonce once per
 * header and once more per non-empty payload.
 */
#include "transport/snell/v4_conn.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "transport/shadowsocks/crypto/errors.h"
#include "transport/shadowsocks/crypto/read_full.h"
#include "transport/shadowsocks/shadowaead/stream.h"
#include "transport/snell/cipher.h"

namespace tarsel::transport::snell {
namespace {

using shadowsocks::crypto::RandomBytes;
using shadowsocks::crypto::ReadFull;

constexpr size_t kHeaderPlain = 7;
constexpr size_t kTag = 16;
constexpr size_t kHeaderSealed = kHeaderPlain + kTag;
// With padding p the first frame takes 16 (salt) + 23 (header) + p + (1405 - p) + 16 (tag) = 1460
// bytes on the wire.
constexpr size_t kFirstFrameBudget = 1405;
// A frame of this payload without salt or padding also takes 1421 + 23 + 16 = 1460 bytes.
constexpr size_t kGrowth = 1421;

const Error& TooLarge() {
  static const Error e = Error::New("snell v4 frame too large");
  return e;
}
const Error& ZeroWithPadding() {
  static const Error e = Error::New("snell v4 zero chunk with padding");
  return e;
}

// A uniform integer in [0, n), n > 0, by rejection.
Result<uint64_t> V4RandomBelow(uint64_t n) {
  // The limit is a multiple of n, so x % n favours no value. For n = 256 the top 256 values of x
  // are drawn again.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  for (;;) {
    uint64_t x = 0;
    if (Error e = RandomBytes(std::span(reinterpret_cast<uint8_t*>(&x), sizeof x)); e) return e;
    if (x < limit) return x % n;
  }
}

// Swapping twice restores the input, so writer and reader make the same call. With p = 3 and s =
// 18 only positions 0 and 2 are exchanged.
void SwapInterleaved(uint8_t* padding, size_t p, uint8_t* sealed, size_t s) {
  const size_t m = std::min(p, s);
  for (size_t j = 0; j < m; j += 2)
    std::swap(padding[j], sealed[j]);
}

}  // namespace

// Counts up with the lowest byte first, carrying while a byte wraps: FF 00 becomes 00 01.
void V4Conn::Direction::Step() {
  for (uint8_t& b : nonce)
    if (++b != 0) return;
}

Result<std::vector<uint8_t>> MakeV4BitCountPadding(size_t p, size_t k) {
  if (k > 8 * p) return Error::New("snell v4 invalid padding bit count");
  std::vector<uint8_t> slots(8 * p, 0);
  std::fill_n(slots.begin(), k, 1);
  // A Fisher-Yates shuffle of k ones among 8p slots keeps their number exact. The empty case is
  // singled out because size() - 1 would wrap.
  for (size_t i = slots.empty() ? 0 : slots.size() - 1; i >= 1; --i) {
    auto j = V4RandomBelow(i + 1);
    if (!j) return j.error();
    std::swap(slots[i], slots[*j]);
  }
  // Slot i becomes bit i % 8 of byte i / 8, so slot 10 sets 0x04 in byte 1.
  std::vector<uint8_t> out(p, 0);
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i]) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  return out;
}

Result<std::vector<uint8_t>> MakeV4Padding(std::span<const uint8_t> sealed, size_t p) {
  if (p == 0) return std::vector<uint8_t>{};
  auto random = [p]() -> Result<std::vector<uint8_t>> {
    std::vector<uint8_t> out(p);
    if (Error e = RandomBytes(out); e) return e;
    return out;
  };
  const size_t len = sealed.size();
  size_t ones = 0;
  for (size_t i = 0; i < len / 4 * 4; ++i)
    ones += static_cast<size_t>(std::popcount(sealed[i]));
  const size_t total_bits = 8 * len;
  // Catches an empty payload and one made of ones alone, either of which would make the divisor
  // below zero.
  if (total_bits <= ones) return random();
  const size_t zeros = total_bits - ones;
  const double ratio = static_cast<double>(ones) / static_cast<double>(zeros);
  if (ratio <= 0.5 || ratio >= 1.6) return random();
  auto u53 = V4RandomBelow(uint64_t{1} << 53);
  if (!u53) return u53.error();
  const double u = static_cast<double>(*u53) / static_cast<double>(uint64_t{1} << 53);
  // The target ratio of ones to zeros over payload and padding lies on the other side of even from
  // the payload's own. For 200 bytes with 640 ones, p = 300 and u = 0, t is 1.6 and k = trunc(4000
  // * 1.6 / 2.6 - 640) = 1821 of the 2400 padding bits.
  const double t = ones > zeros ? 0.4 + u / 10 : 1.6 + u / 10;
  const double k =
      std::trunc(8.0 * static_cast<double>(len + p) * t / (1 + t) - static_cast<double>(ones));
  // Short padding may be unable to reach the target; random bytes are used then.
  if (k < 0 || k > 8.0 * static_cast<double>(p)) return random();
  return MakeV4BitCountPadding(p, static_cast<size_t>(k));
}

V4Conn::V4Conn(conn::ConnPtr inner, std::span<const uint8_t> psk)
    : LayerConn(std::move(inner)), psk_(psk.begin(), psk.end()) {}

conn::Task<Error> V4Conn::StartReading() {
  std::array<uint8_t, 16> salt{};
  if (auto r = co_await ReadFull(*inner_, salt); r.err) co_return r.err;
  auto aead = V4Aead(psk_, salt);
  if (!aead) co_return aead.error();
  r_.emplace(Direction{std::move(*aead), {}});
  co_return Error{};
}

Error V4Conn::StartWriting() {
  if (Error e = RandomBytes(salt_); e) return e;
  auto aead = V4Aead(psk_, salt_);
  if (!aead) return aead.error();
  auto extra = V4RandomBelow(256);
  if (!extra) return extra.error();
  initial_padding_ = 256 + *extra;
  // Set last, so a failure above leaves w_ empty and the next write starts the setup again.
  w_.emplace(Direction{std::move(*aead), {}});
  return {};
}

conn::Task<Error> V4Conn::ReadFrame() {
  std::array<uint8_t, kHeaderSealed> head{};
  if (auto r = co_await ReadFull(*inner_, head); r.err) co_return r.err;
  std::array<uint8_t, kHeaderPlain> plain{};
  Error open = r_->aead->Open(plain.data(), r_->nonce, head);
  r_->Step();
  if (open) co_return open;
  if (plain[0] != 0x04) co_return Error::New("snell v4 invalid frame header");
  const size_t p = static_cast<size_t>(plain[3] << 8 | plain[4]);
  const size_t n = static_cast<size_t>(plain[5] << 8 | plain[6]);
  // A zero chunk has no sealed payload, so the nonce moves once here, just as in WriteFrame.
  if (n == 0) co_return p == 0 ? shadowsocks::shadowaead::kZeroChunk : ZeroWithPadding();
  // The 16-bit lengths could claim up to 65535 each; checking first bounds the buffer below at
  // 16383 + 16383 + 16 bytes.
  if (n > kV4MaxFrame || p > kV4MaxFrame) co_return TooLarge();
  std::vector<uint8_t> body(p + n + kTag);
  // The header has promised a body, so a stream that ends here was cut inside a frame and must not
  // look like a normal end.
  if (auto r = co_await ReadFull(*inner_, body); r.err)
    co_return r.err == conn::kEOF ? shadowsocks::crypto::kUnexpectedEOF : r.err;
  // The payload has to get its own bytes back before Open, since the tag was made over the
  // unswapped ciphertext.
  SwapInterleaved(body.data(), p, body.data() + p, n + kTag);
  pending_.resize(n);
  pending_at_ = 0;
  open = r_->aead->Open(pending_.data(), r_->nonce, std::span(body).subspan(p));
  r_->Step();
  if (open) {
    // Leaves nothing pending, so a later Read cannot hand out bytes that failed authentication.
    pending_.clear();
    co_return open;
  }
  co_return Error{};
}

conn::Task<conn::IoResult> V4Conn::Read(std::span<uint8_t> p) {
  if (!r_) {
    if (Error e = co_await StartReading(); e) co_return conn::IoResult{0, e};
  }
  if (p.empty()) co_return conn::IoResult{};
  // A frame larger than p is handed out over several calls; the next frame is read after the last
  // byte has gone.
  if (pending_at_ >= pending_.size()) {
    if (Error e = co_await ReadFrame(); e) co_return conn::IoResult{0, e};
  }
  const size_t n = std::min(p.size(), pending_.size() - pending_at_);
  std::memcpy(p.data(), pending_.data() + pending_at_, n);
  pending_at_ += n;
  co_return conn::IoResult{n, {}};
}

// Needs StartWriting first, for initial_padding_. With 300 bytes of padding the limits run 1105,
// 2526, 3947 and so on to 16383; after a long pause they run 1421, 2842. Each call counts as a
// write and advances the schedule.
size_t V4Conn::NextPayloadLimit() {
  const auto now = std::chrono::steady_clock::now();
  size_t limit = 0;
  if (!last_write_)
    limit = kFirstFrameBudget - initial_padding_;
  else if (now - *last_write_ <= std::chrono::seconds(30))
    limit = payload_limit_;
  else
    limit = kGrowth;
  last_write_ = now;
  payload_limit_ = std::min(limit + kGrowth, kV4MaxFrame);
  return limit;
}

conn::Task<Error> V4Conn::WriteFrame(std::span<const uint8_t> payload, size_t p) {
  const size_t n = payload.size();
  if (n > kV4MaxFrame || p > kV4MaxFrame) co_return TooLarge();
  if (n == 0 && p > 0) co_return ZeroWithPadding();
  const size_t salt = salt_sent_ ? 0 : salt_.size();
  const size_t sealed_len = n == 0 ? 0 : n + kTag;
  std::vector<uint8_t> out(salt + kHeaderSealed + p + sealed_len);
  uint8_t* head = out.data() + salt;
  uint8_t* pad = head + kHeaderSealed;
  uint8_t* body = pad + p;
  const uint8_t plain[kHeaderPlain] = {0x04,
                                       0,
                                       0,
                                       static_cast<uint8_t>(p >> 8),
                                       static_cast<uint8_t>(p),
                                       static_cast<uint8_t>(n >> 8),
                                       static_cast<uint8_t>(n)};
  w_->aead->Seal(head, w_->nonce, plain);
  w_->Step();
  if (n > 0) {
    w_->aead->Seal(body, w_->nonce, payload);
    w_->Step();
  }
  // The bit count is taken over the sealed payload, so padding is made after sealing and before
  // the swap mixes the two.
  if (p > 0) {
    auto padding = MakeV4Padding(std::span<const uint8_t>(body, sealed_len), p);
    if (!padding) co_return padding.error();
    std::memcpy(pad, padding->data(), p);
    SwapInterleaved(pad, p, body, sealed_len);
  }
  if (salt) {
    std::memcpy(out.data(), salt_.data(), salt);
    salt_sent_ = true;
  }
  // Salt, header, padding and payload leave in a single write.
  co_return (co_await inner_->Write(out)).err;
}

conn::Task<conn::IoResult> V4Conn::Write(std::span<const uint8_t> d) {
  if (!w_) {
    if (Error e = StartWriting(); e) co_return conn::IoResult{0, e};
  }
  if (d.empty()) {
    // Goes without padding even as the first frame, because the reader rejects a zero chunk that
    // has any. The salt is then sent, so later frames carry no padding either.
    Error err = co_await WriteFrame({}, 0);
    co_return conn::IoResult{0, err};
  }
  size_t o = 0;
  while (o < d.size()) {
    const size_t limit = NextPayloadLimit();
    const size_t c = limit >= 1 && limit <= kV4MaxFrame ? limit : kV4MaxFrame;
    const size_t end = std::min(d.size(), o + c);
    const size_t padding = salt_sent_ ? 0 : initial_padding_;
    // On failure o counts the bytes of the frames already written, not those of the failed one.
    if (Error e = co_await WriteFrame(d.subspan(o, end - o), padding); e)
      co_return conn::IoResult{o, e};
    o = end;
  }
  co_return conn::IoResult{d.size(), {}};
}

conn::Task<conn::IoResult> V4Conn::WritePacketFrame(std::span<const uint8_t> d) {
  // Checked before StartWriting, so an oversized datagram leaves an unused connection unstarted.
  if (d.size() > kV4MaxFrame) co_return conn::IoResult{0, TooLarge()};
  if (!w_) {
    if (Error e = StartWriting(); e) co_return conn::IoResult{0, e};
  }
  const size_t padding = !salt_sent_ && !d.empty() ? initial_padding_ : 0;
  if (Error e = co_await WriteFrame(d, padding); e) co_return conn::IoResult{0, e};
  co_return conn::IoResult{d.size(), {}};
}

}  // namespace tarsel::transport::snell
