/*
 * Turns a byte stream into sealed records and back. Write cuts the caller's bytes into chunks,
 * seals each under the key of the current send epoch and passes it down as one frame; Read buffers
 * frames through Fill, checks their position, opens them in place and copies the plaintext out.
 * The two directions share nothing but the method and the connection below: each has its own base
 * key, cached AEAD, epoch and sequence number. Rekey replaces both base keys at once, so the peers
 * must switch at the same point of the stream.
 */
#include "transport/sudoku/crypto/record_conn.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "common/net/conn/errors.h"
#include "component/tls/handshake/key_schedule.h"
#include "transport/shadowsocks/crypto/errors.h"
#include "transport/sudoku/crypto/big_endian.h"

namespace tarsel::transport::sudoku::crypto {

namespace {

// Both peers must use this label.
constexpr std::string_view kEpochLabel = "sudoku-epoch-1";
// The label's bytes go into the HMAC as they stand, without a terminating zero, so its length is
// part of what the peers agree on.
static_assert(kEpochLabel.size() == 14);

// Longer keys pass too, since HMAC takes a key of any length; 32 bytes is just the lower bound.
Error CheckKey(std::span<const uint8_t> key, std::string_view which) {
  if (key.size() >= 32) return {};
  return Errorf("invalid %s base key: %w", which,
                Errorf("need at least 32 bytes, got %d", key.size()));
}

// Draws until the value is neither zero nor all ones. The bytes are joined big-endian, but as they
// are random the order has no effect on the distribution.
template <class T>
Result<T> RandomNonZero() {
  for (;;) {
    uint8_t b[sizeof(T)];
    if (RAND_bytes(b, sizeof b) != 1) return Error::New("crypto/rand: read failed");
    T v = 0;
    for (uint8_t x : b)
      v = static_cast<T>(v << 8 | x);
    if (v != 0 && v != static_cast<T>(~T{0})) return v;
  }
}

}  // namespace

// The parts are joined without separators: for "chacha20-poly1305" that is 14 + 17 + 4 = 35 bytes.
// As the method is included, one base key gives different epoch keys for different ciphers.
std::vector<uint8_t> DeriveEpochKey(std::span<const uint8_t> base, std::string_view method,
                                    uint32_t epoch) {
  std::vector<uint8_t> msg(kEpochLabel.begin(), kEpochLabel.end());
  msg.insert(msg.end(), method.begin(), method.end());
  uint8_t e[4];
  PutBE(e, epoch, 4);
  msg.insert(msg.end(), e, e + 4);
  return component::tls::handshake::Hmac(EVP_sha256(), base, msg);
}

// An empty method means ChaCha20-Poly1305. With "none" the base keys may be empty, as they are not
// used. A method name that is not known passes here and fails in NewAeadFor, at the first record
// written or read.
Result<std::shared_ptr<RecordConn>> RecordConn::New(conn::ConnPtr inner, std::string method,
                                                    std::span<const uint8_t> send_base,
                                                    std::span<const uint8_t> recv_base) {
  if (!inner) return Error::New("nil conn");
  if (method.empty()) method = "chacha20-poly1305";
  if (method != "none") {
    if (Error e = CheckKey(send_base, "send")) return e;
    if (Error e = CheckKey(recv_base, "recv")) return e;
  }
  std::shared_ptr<RecordConn> c(new RecordConn(std::move(inner), std::move(method)));
  c->base_send_.assign(send_base.begin(), send_base.end());
  c->base_recv_.assign(recv_base.begin(), recv_base.end());
  if (Error e = c->ResetTrafficState()) return e;
  return c;
}

// Both random values are drawn before any field changes, so a failed draw leaves the counters as
// they were. The receive side goes back to accepting any first position, because the peer's start
// is random as well.
Error RecordConn::ResetTrafficState() {
  auto epoch = RandomNonZero<uint32_t>();
  if (!epoch) return Errorf("initialize record counters: %w", epoch.error());
  auto seq = RandomNonZero<uint64_t>();
  if (!seq) return Errorf("initialize record counters: %w", seq.error());
  send_epoch_ = *epoch;
  send_seq_ = *seq;
  send_bytes_ = 0;
  send_epoch_updates_ = 0;
  recv_epoch_ = 0;
  recv_seq_ = 0;
  recv_initialized_ = false;
  return {};
}

Result<common::crypto::AeadPtr> RecordConn::NewAeadFor(const std::vector<uint8_t>& base,
                                                       uint32_t epoch) {
  if (method_ != "aes-128-gcm" && method_ != "chacha20-poly1305") {
    return Errorf("unsupported cipher: %s", method_);
  }
  auto key = DeriveEpochKey(base, method_, epoch);
  // The epoch key has 32 bytes: AES-128 takes the first 16, ChaCha20-Poly1305 all of them.
  if (method_ == "aes-128-gcm") return common::crypto::NewAesGcm(std::span(key).first(16));
  return common::crypto::NewChacha20Poly1305(key);
}

// Both keys are checked before either is stored, so a refused key leaves the old pair working.
// Bytes in in_ that are not yet opened stay there and will be opened under the new keys.
Error RecordConn::Rekey(std::span<const uint8_t> send_base, std::span<const uint8_t> recv_base) {
  if (!inner_) return Error::New("nil conn");
  if (method_ != "none") {
    if (Error e = CheckKey(send_base, "send")) return e;
    if (Error e = CheckKey(recv_base, "recv")) return e;
  }
  base_send_.assign(send_base.begin(), send_base.end());
  base_recv_.assign(recv_base.begin(), recv_base.end());
  Error err = ResetTrafficState();
  plain_off_ = plain_end_ = 0;
  // Dropping the cached AEADs is needed: an epoch number may recur after the reset, and comparing
  // epochs alone would then keep a cipher of the old base key.
  send_aead_.reset();
  recv_aead_.reset();
  send_aead_epoch_ = recv_aead_epoch_ = 0;
  return err;
}

// Returns how many plaintext bytes went down in whole records; a chunk whose write failed is not
// counted. An empty span sends no record.
conn::Task<conn::IoResult> RecordConn::Write(std::span<const uint8_t> p) {
  if (method_ == "none") co_return co_await inner_->Write(p);
  size_t written = 0;
  while (written < p.size()) {
    if (!send_aead_ || send_aead_epoch_ != send_epoch_) {
      auto aead = NewAeadFor(base_send_, send_epoch_);
      if (!aead) co_return conn::IoResult{written, aead.error()};
      send_aead_ = std::move(*aead);
      send_aead_epoch_ = send_epoch_;
    }
    const size_t tag = send_aead_->Overhead();
    // The length field has 16 bits and counts header and tag, so a chunk holds at most 65535 - 12
    // - 16 = 65507 bytes.
    size_t chunk = std::min(p.size() - written, 65535 - kRecordHeader - tag);
    frame_.resize(2 + kRecordHeader + chunk + tag);
    // Layout of the frame: length at 0, epoch at 2, sequence number at 6, sealed part at 14. Ten
    // bytes of plaintext give a length of 38 and a frame of 40 bytes.
    PutBE(frame_.data(), kRecordHeader + chunk + tag, 2);
    PutBE(frame_.data() + 2, send_epoch_, 4);
    PutBE(frame_.data() + 6, send_seq_, 8);
    // Advanced before the write is awaited, so that a failed write cannot lead to the same nonce
    // being used again under this key.
    ++send_seq_;
    std::span<const uint8_t> header(frame_.data() + 2, kRecordHeader);
    send_aead_->Seal(frame_.data() + 2 + kRecordHeader, header, p.subspan(written, chunk), header);
    auto r = co_await inner_->Write(frame_);
    if (r.err) co_return conn::IoResult{written, r.err};
    send_bytes_ += static_cast<int64_t>(chunk);
    written += chunk;
    // send_bytes_ is a running total that is not cleared at a step, hence the growing threshold:
    // the first step comes at 32 MiB, the second at 64 MiB. The new key is made when the loop or
    // the next Write finds that send_aead_epoch_ differs.
    if (send_bytes_ >= kEpochBytes * (int64_t{send_epoch_updates_} + 1)) {
      ++send_epoch_;  // wraps modulo 2^32; the receiver compares modulo 2^32 too
      ++send_epoch_updates_;
      auto seq = RandomNonZero<uint64_t>();
      if (!seq) co_return conn::IoResult{written, Errorf("rotate record seq: %w", seq.error())};
      send_seq_ = *seq;
    }
  }
  co_return conn::IoResult{written, {}};
}

Error RecordConn::ValidateRecvPosition(uint32_t epoch, uint64_t seq) const {
  if (!recv_initialized_) return {};
  // Modulo 2^32: an epoch that passed 0xFFFFFFFF is still one ahead, not a replay.
  uint32_t ahead = epoch - recv_epoch_;
  if (ahead == 0) {
    if (seq != recv_seq_) {
      return Errorf("out of order: epoch=%d got=%d want=%d", epoch, seq, recv_seq_);
    }
    return {};
  }
  // A difference in the upper half of the range means an older epoch: 4 after 5 gives 0xFFFFFFFF.
  if (ahead >= 0x80000000u) return Errorf("replayed epoch: got %d want >=%d", epoch, recv_epoch_);
  if (ahead > kMaxEpochJump) {
    return Errorf("epoch jump too large: got=%d want<=%d", ahead, kMaxEpochJump);
  }
  return {};
}

// May move the buffered bytes, so pointers into in_ must be taken after it returns. The move
// overwrites the plaintext in front of in_off_, which is why Read calls this once that plaintext
// is used up.
conn::Task<Error> RecordConn::Fill(size_t need) {
  while (in_end_ - in_off_ < need) {
    // Moved down when the record would not fit, or little room is left for the read.
    if (in_off_ > 0 && (in_.size() - in_off_ < need || in_.size() - in_end_ < in_.size() / 2)) {
      std::memmove(in_.data(), in_.data() + in_off_, in_end_ - in_off_);
      in_end_ -= in_off_;
      in_off_ = 0;
    }
    auto r = co_await inner_->Read(std::span(in_).subspan(in_end_));
    in_end_ += r.n;
    // Checked before the error: bytes that arrive together with an error still complete the
    // record.
    if (in_end_ - in_off_ >= need) co_return Error();
    if (r.err) co_return r.err;
  }
  co_return Error();
}

conn::Task<conn::IoResult> RecordConn::Read(std::span<uint8_t> p) {
  if (method_ == "none") co_return co_await inner_->Read(p);
  // An empty record opens nothing: the read goes on with the next one.
  while (plain_off_ == plain_end_) {
    // Whole records are read ahead as far as the buffer goes: one read of the layer below
    // serves several records, and the length field costs no read of its own.
    if (Error err = co_await Fill(2)) {
      // An end between two records is a normal end; an end after one byte of the length field is a
      // truncated stream.
      bool at_boundary = in_end_ == in_off_;
      co_return conn::IoResult{
          0, Is(err, conn::kEOF) && !at_boundary ? shadowsocks::crypto::kUnexpectedEOF : err};
    }
    size_t len = GetBE(in_.data() + in_off_, 2);
    if (len < kRecordHeader) co_return conn::IoResult{0, Error::New("frame too short")};
    if (Error err = co_await Fill(2 + len)) {
      // The length alone, then the end: as if the body's first byte never came.
      bool only_length = in_end_ - in_off_ == 2;
      co_return conn::IoResult{
          0, Is(err, conn::kEOF) && !only_length ? shadowsocks::crypto::kUnexpectedEOF : err};
    }
    uint8_t* body = in_.data() + in_off_ + 2;
    auto epoch = static_cast<uint32_t>(GetBE(body, 4));
    uint64_t seq = GetBE(body + 4, 8);
    // Checked before opening, so a record out of place costs no decryption.
    if (Error e = ValidateRecvPosition(epoch, seq)) co_return conn::IoResult{0, e};
    if (!recv_aead_ || recv_aead_epoch_ != epoch) {
      auto aead = NewAeadFor(base_recv_, epoch);
      if (!aead) co_return conn::IoResult{0, aead.error()};
      recv_aead_ = std::move(*aead);
      recv_aead_epoch_ = epoch;
    }
    std::span<const uint8_t> header(body, kRecordHeader);
    std::span<const uint8_t> sealed(body + kRecordHeader, len - kRecordHeader);
    if (sealed.size() < recv_aead_->Overhead()) {
      co_return conn::IoResult{0, Error::New("frame too short")};
    }
    Error open = recv_aead_->Open(body + kRecordHeader, header, sealed, header);
    if (open) {
      co_return conn::IoResult{0,
                               Errorf("decryption failed: epoch=%d seq=%d: %w", epoch, seq, open)};
    }
    // Moved on after the record has opened, so one that fails its tag leaves the accepted position
    // unchanged.
    recv_epoch_ = epoch;
    recv_seq_ = seq + 1;
    recv_initialized_ = true;
    // Opened in place: the plaintext is handed out from the read buffer.
    plain_off_ = in_off_ + 2 + kRecordHeader;
    // With 20 bytes of plaintext at in_off_ 0, the length is 48: the plaintext lies from 14 to 34
    // and in_off_ moves to 50.
    plain_end_ = in_off_ + 2 + len - recv_aead_->Overhead();
    in_off_ += 2 + len;
    if (p.empty()) co_return conn::IoResult{};
  }
  size_t n = std::min(p.size(), plain_end_ - plain_off_);
  std::memcpy(p.data(), in_.data() + plain_off_, n);
  plain_off_ += n;
  co_return conn::IoResult{n, {}};
}

}  // namespace tarsel::transport::sudoku::crypto
