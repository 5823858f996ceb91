#include "transport/shadowsocks/shadowaead/stream.h"

#include <algorithm>
#include <cstring>

#include "transport/shadowsocks/crypto/errors.h"

namespace tarsel::transport::shadowsocks::shadowaead {
namespace {

// Enough for two full chunks, so a second chunk is usually read with the first.
constexpr size_t kReceiveBlock = 32768;
// Three full chunks per write.
constexpr size_t kSendBlock = 65536;

class PoolBlock {
 public:
  explicit PoolBlock(size_t n) : slice_(pool::Get(static_cast<int64_t>(n))) {}
  ~PoolBlock() { (void)pool::Put(slice_); }
  PoolBlock(const PoolBlock&) = delete;
  PoolBlock& operator=(const PoolBlock&) = delete;
  uint8_t* data() const { return slice_.data; }
  size_t size() const { return slice_.len; }

 private:
  pool::Slice slice_;
};

}  // namespace

const Error kZeroChunk = Error::New("zero chunk");

// ---- Reader ----

Reader::Reader(conn::Conn& source, crypto::AeadPtr aead)
    : source_(source),
      aead_(std::move(aead)),
      nonce_(aead_->NonceSize()),
      tag_(aead_->Overhead()) {}

Reader::~Reader() {
  if (!rx_.empty()) (void)pool::Put(rx_);
}

conn::Task<Error> Reader::Fill(size_t need, bool at_boundary) {
  if (rx_.empty()) rx_ = pool::Get(kReceiveBlock);
  if (Buffered() >= need) co_return Error{};
  if (rx_.len - start_ < need) {
    std::memmove(rx_.data, rx_.data + start_, Buffered());
    end_ -= start_;
    start_ = 0;
  }
  while (Buffered() < need) {
    conn::IoResult r = co_await source_.Read({rx_.data + end_, rx_.len - end_});
    end_ += r.n;
    if (r.err && Buffered() < need) {
      if (Is(r.err, conn::kEOF) && (!at_boundary || Buffered() > 0))
        co_return crypto::kUnexpectedEOF;
      co_return r.err;
    }
  }
  co_return Error{};
}

Error Reader::OpenLength() {
  uint8_t* sealed = rx_.data + start_;
  std::array<uint8_t, 2> len{};
  Error err = aead_->Open(len.data(), nonce_.Bytes(), {sealed, 2 + tag_});
  nonce_.Increment();
  start_ += 2 + tag_;
  if (err) return err;
  chunk_len_ = ((size_t{len[0]} << 8) | len[1]) & kPayloadSizeMask;
  return {};
}

conn::Task<conn::IoResult> Reader::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (zero_seen_) {
    zero_seen_ = false;
    co_return conn::IoResult{0, kZeroChunk};
  }
  if (pending_ < pending_end_) {
    const size_t n = std::min(p.size(), pending_end_ - pending_);
    std::memcpy(p.data(), rx_.data + pending_, n);
    pending_ += n;
    co_return conn::IoResult{n, {}};
  }
  size_t got = 0;
  for (;;) {
    const bool first = got == 0;
    if (!chunk_len_) {
      if (!first && Buffered() < 2 + tag_) break;
      if (Error err = co_await Fill(2 + tag_, true)) co_return conn::IoResult{got, err};
      if (Error err = OpenLength()) co_return conn::IoResult{got, err};
      if (*chunk_len_ == 0) {
        chunk_len_.reset();
        if (!first) {
          zero_seen_ = true;  // the bytes already opened go first; the next read reports it
          break;
        }
        co_return conn::IoResult{0, kZeroChunk};
      }
    }
    const size_t n = *chunk_len_;
    if (!first && (Buffered() < n + tag_ || p.size() - got < n)) break;
    if (Error err = co_await Fill(n + tag_, false)) co_return conn::IoResult{got, err};
    const std::span<const uint8_t> sealed{rx_.data + start_, n + tag_};
    if (p.size() - got >= n) {
      Error err = aead_->Open(p.data() + got, nonce_.Bytes(), sealed);
      nonce_.Increment();
      start_ += n + tag_;
      chunk_len_.reset();
      if (err) co_return conn::IoResult{got, err};
      got += n;
      continue;
    }
    // The caller's buffer is small: open in place and hand the payload out piece by piece.
    Error err = aead_->Open(rx_.data + start_, nonce_.Bytes(), sealed);
    nonce_.Increment();
    chunk_len_.reset();
    pending_ = start_;
    pending_end_ = err ? start_ : start_ + n;
    start_ += n + tag_;
    if (err) co_return conn::IoResult{0, err};
    const size_t k = p.size();
    std::memcpy(p.data(), rx_.data + pending_, k);
    pending_ += k;
    co_return conn::IoResult{k, {}};
  }
  co_return conn::IoResult{got, {}};
}

// ---- Writer ----

Writer::Writer(conn::Conn& sink, crypto::AeadPtr aead)
    : sink_(sink), aead_(std::move(aead)), nonce_(aead_->NonceSize()), tag_(aead_->Overhead()) {}

void Writer::SealChunkInPlace(uint8_t* chunk, size_t n) {
  chunk[0] = static_cast<uint8_t>(n >> 8);
  chunk[1] = static_cast<uint8_t>(n);
  aead_->Seal(chunk, nonce_.Bytes(), {chunk, 2});
  nonce_.Increment();
  uint8_t* payload = chunk + 2 + tag_;
  aead_->Seal(payload, nonce_.Bytes(), {payload, n});
  nonce_.Increment();
}

size_t Writer::SealChunk(uint8_t* out, std::span<const uint8_t> p) {
  out[0] = static_cast<uint8_t>(p.size() >> 8);
  out[1] = static_cast<uint8_t>(p.size());
  aead_->Seal(out, nonce_.Bytes(), {out, 2});
  nonce_.Increment();
  aead_->Seal(out + 2 + tag_, nonce_.Bytes(), p);
  nonce_.Increment();
  return 2 + tag_ + p.size() + tag_;
}

conn::Task<conn::IoResult> Writer::Write(std::span<const uint8_t> p) {
  if (p.empty()) {
    std::array<uint8_t, 2 + 32> zero{};
    aead_->Seal(zero.data(), nonce_.Bytes(), {zero.data(), 2});
    nonce_.Increment();
    conn::IoResult r = co_await sink_.Write({zero.data(), 2 + tag_});
    co_return conn::IoResult{0, r.err};
  }
  PoolBlock block(kSendBlock);
  size_t written = 0;
  while (written < p.size()) {
    // Whole chunks only: every chunk but the last of p carries 16383 bytes.
    std::array<size_t, 8> ends{};  // ciphertext end and payload total after each chunk
    std::array<size_t, 8> totals{};
    size_t chunks = 0;
    size_t off = 0;
    size_t taken = written;
    while (taken < p.size() && chunks < ends.size()) {
      const size_t n = std::min(p.size() - taken, kPayloadSizeMask);
      if (off + 2 + n + 2 * tag_ > block.size()) break;
      off += SealChunk(block.data() + off, p.subspan(taken, n));
      taken += n;
      ends[chunks] = off;
      totals[chunks] = taken;
      ++chunks;
    }
    conn::IoResult r = co_await sink_.Write({block.data(), off});
    if (r.err) {
      size_t done = written;
      for (size_t i = 0; i < chunks && ends[i] <= r.n; ++i)
        done = totals[i];
      co_return conn::IoResult{done, r.err};
    }
    written = taken;
  }
  co_return conn::IoResult{written, {}};
}

conn::Task<conn::CopyResult> Writer::ReadFrom(conn::Conn& src) {
  PoolBlock block(kChunkBufSize);
  uint8_t* payload = block.data() + 2 + tag_;
  conn::CopyResult result;
  for (;;) {
    conn::IoResult r = co_await src.Read({payload, kPayloadSizeMask});
    if (r.n > 0) {
      SealChunkInPlace(block.data(), r.n);
      conn::IoResult w = co_await sink_.Write({block.data(), 2 + r.n + 2 * tag_});
      if (w.err) {
        result.err = w.err;
        co_return result;
      }
      result.n += static_cast<int64_t>(r.n);
    }
    if (r.err) {
      if (!Is(r.err, conn::kEOF)) result.err = r.err;
      co_return result;
    }
  }
}

}  // namespace tarsel::transport::shadowsocks::shadowaead
