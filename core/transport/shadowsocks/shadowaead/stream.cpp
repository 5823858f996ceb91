#include "transport/shadowsocks/shadowaead/stream.h"

#include <algorithm>
#include <cstring>

#include "common/net/conn/copy_one_read.h"
#include "transport/shadowsocks/crypto/errors.h"

namespace tarsel::transport::shadowsocks::shadowaead {
namespace {

namespace asio = boost::asio;

// The largest pooled block: three full chunks and most of a fourth per read or write.
constexpr size_t kReceiveBlock = 65536;
constexpr size_t kSendBlock = 65536;
// A direction whose reads fill the whole block moves bulk data: it goes on with a block four
// times larger (fewer system calls and wake-ups per byte, about a tenth more throughput over
// loopback), held until the stream ends.
constexpr size_t kBulkBlock = 4 * 65536;
// Plaintext moved at once to or from a connection other than a ready socket: three full chunks,
// which the send block holds sealed.
constexpr size_t kPlainBlock = 3 * kPayloadSizeMask;
// Payloads opened and written by one pass of WriteTo: a whole receive block of the 2 KiB chunks
// that some servers send.
constexpr size_t kMaxPieces = kBulkBlock / 2048 + 32;

std::optional<conn::ReadySocket> ReadyOver(conn::Conn& c) {
  std::optional<conn::ReadySocket> s;
  if (conn::TcpConn* tcp = conn::ReadySocket::Direct(c)) s.emplace(*tcp);
  return s;
}

// Writes the pieces to dst in one write when it is a TCP connection, else one by one.
conn::Task<Error> Deliver(std::optional<conn::ReadySocket>& out, conn::Conn& dst,
                          std::span<const asio::const_buffer> pieces, conn::ByteCounter& moved,
                          conn::CopyResult& result) {
  if (out) {
    conn::IoResult w = co_await out->WriteAll(pieces);
    result.n += static_cast<int64_t>(w.n);
    moved.Count(static_cast<int64_t>(w.n));
    co_return w.err;
  }
  for (const asio::const_buffer& piece : pieces) {
    const std::span<const uint8_t> bytes{static_cast<const uint8_t*>(piece.data()), piece.size()};
    conn::IoResult w = co_await dst.Write(bytes);
    result.n += static_cast<int64_t>(w.n);
    moved.Count(static_cast<int64_t>(w.n));
    if (w.err) co_return w.err;
  }
  co_return Error{};
}

}  // namespace

const Error kZeroChunk = Error::New("zero chunk");

ChunkAead::ChunkAead(conn::Conn& below, common::crypto::AeadPtr aead)
    : socket_(ReadyOver(below)),
      aead_(std::move(aead)),
      nonce_(aead_->NonceSize()),
      tag_(aead_->Overhead()) {}

// ---- Reader ----

Reader::Reader(conn::Conn& source, common::crypto::AeadPtr aead)
    : ChunkAead(source, std::move(aead)), source_(source) {}

Reader::~Reader() {
  if (!rx_.empty()) (void)pool::Put(rx_);
}

conn::Task<conn::IoResult> Reader::Receive() {
  const std::span<uint8_t> room{rx_.data + end_, rx_.len - end_};
  if (socket_) {
    const asio::mutable_buffer buffer(room.data(), room.size());
    const std::span<const asio::mutable_buffer> buffers{&buffer, 1};
    conn::IoResult r = co_await socket_->ReadSome(buffers);
    last_receive_full_ = r.n == room.size();
    co_return r;
  }
  conn::IoResult r = co_await source_.Read(room);
  co_return r;
}

conn::Task<Error> Reader::Fill(size_t need, bool at_boundary) {
  if (rx_.empty()) rx_ = pool::Get(kReceiveBlock);
  if (Buffered() >= need) co_return Error{};
  // Nothing before start_ is still wanted here (opened payload has been handed out), so the
  // rest moves to the front whenever that gives a read more room than it would have.
  if (start_ > 0 && (Buffered() == 0 || rx_.len - start_ < need)) {
    std::memmove(rx_.data, rx_.data + start_, Buffered());
    end_ -= start_;
    start_ = 0;
  }
  if (rx_.len < need) {
    // A full-length chunk (65535 bytes and its tag) does not fit the first block.
    MoveToBulkBlock();
  }
  while (Buffered() < need) {
    conn::IoResult r = co_await Receive();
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
  chunk_len_ = ((size_t{len[0]} << 8) | len[1]) & length_mask_;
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

conn::Task<conn::CopyResult> Reader::WriteTo(conn::Conn& dst, conn::ByteCounter& moved) {
  std::optional<conn::ReadySocket> out = ReadyOver(dst);
  conn::CopyResult result;
  // What an earlier Read left: the rest of an opened chunk, or a zero chunk to report.
  if (pending_ < pending_end_) {
    const asio::const_buffer rest(rx_.data + pending_, pending_end_ - pending_);
    const std::span<const asio::const_buffer> pieces{&rest, 1};
    pending_ = pending_end_;
    if (Error err = co_await Deliver(out, dst, pieces, moved, result)) {
      result.err = err;
      co_return result;
    }
  }
  if (zero_seen_) {
    zero_seen_ = false;
    result.err = kZeroChunk;
    co_return result;
  }
  // A destination that takes one buffer per write gets the chunks opened into a block of its
  // own, several per write.
  pool::Slice plain;
  for (;;) {
    if (!out || !out->Ready()) {
      if (plain.empty()) plain = pool::Get(kPlainBlock);
      if (co_await conn::CopyOneRead(dst, *this, plain.bytes(), result, moved)) break;
      continue;
    }
    if (last_receive_full_ && rx_.len < kBulkBlock) {
      MoveToBulkBlock();
    }
    // Wait for one whole chunk, then open every whole chunk already received, in place. Fill
    // moves bytes only while no piece has been opened yet, so the pieces stay where they are.
    std::array<asio::const_buffer, kMaxPieces> pieces;
    size_t count = 0;
    Error stop;
    while (count < pieces.size()) {
      const bool first = count == 0;
      if (!chunk_len_) {
        if (!first && Buffered() < 2 + tag_) break;
        if (Error err = co_await Fill(2 + tag_, true)) {
          stop = err;
          break;
        }
        if (Error err = OpenLength()) {
          stop = err;
          break;
        }
        if (*chunk_len_ == 0) {
          chunk_len_.reset();
          stop = kZeroChunk;
          break;
        }
      }
      const size_t n = *chunk_len_;
      if (!first && Buffered() < n + tag_) break;
      if (Error err = co_await Fill(n + tag_, false)) {
        stop = err;
        break;
      }
      uint8_t* sealed = rx_.data + start_;
      Error err = aead_->Open(sealed, nonce_.Bytes(), {sealed, n + tag_});
      nonce_.Increment();
      start_ += n + tag_;
      chunk_len_.reset();
      if (err) {
        stop = err;
        break;
      }
      pieces[count++] = asio::const_buffer(sealed, n);
    }
    if (count > 0) {
      const std::span<const asio::const_buffer> opened{pieces.data(), count};
      if (Error err = co_await Deliver(out, dst, opened, moved, result)) {
        result.err = err;
        break;
      }
    }
    if (stop) {
      if (!Is(stop, conn::kEOF)) result.err = stop;
      break;
    }
  }
  if (!plain.empty()) (void)pool::Put(plain);
  co_return result;
}

void Reader::MoveToBulkBlock() {
  pool::Slice bulk = pool::Get(kBulkBlock);
  std::memcpy(bulk.data, rx_.data + start_, Buffered());
  (void)pool::Put(rx_);
  rx_ = bulk;
  end_ = Buffered();
  start_ = 0;
}

// ---- Writer ----

Writer::Writer(conn::Conn& sink, common::crypto::AeadPtr aead)
    : ChunkAead(sink, std::move(aead)), sink_(sink) {}

Writer::~Writer() {
  if (!block_.empty()) (void)pool::Put(block_);
}

uint8_t* Writer::Block() {
  if (block_.empty()) block_ = pool::Get(kSendBlock);
  return block_.data;
}

conn::Task<conn::IoResult> Writer::Send(size_t n) {
  if (socket_) {
    const asio::const_buffer bytes(block_.data, n);
    const std::span<const asio::const_buffer> buffers{&bytes, 1};
    conn::IoResult r = co_await socket_->WriteAll(buffers);
    co_return r;
  }
  const std::span<const uint8_t> bytes{block_.data, n};
  conn::IoResult r = co_await sink_.Write(bytes);
  co_return r;
}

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
  uint8_t* block = Block();
  if (p.empty()) {
    block[0] = block[1] = 0;
    aead_->Seal(block, nonce_.Bytes(), {block, 2});
    nonce_.Increment();
    conn::IoResult r = co_await Send(2 + tag_);
    co_return conn::IoResult{0, r.err};
  }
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
      if (off + 2 + n + 2 * tag_ > block_.len) break;
      off += SealChunk(block + off, p.subspan(taken, n));
      taken += n;
      ends[chunks] = off;
      totals[chunks] = taken;
      ++chunks;
    }
    conn::IoResult r = co_await Send(off);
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

conn::Task<conn::CopyResult> Writer::ReadFrom(conn::Conn& src, conn::ByteCounter& moved) {
  std::optional<conn::ReadySocket> in = ReadyOver(src);
  uint8_t* block = Block();
  // The block as chunks laid end to end; a read fills their payloads in order, so every chunk
  // but the last one read is full and the sealed chunks are one run of bytes.
  const size_t slot = 2 + tag_ + kPayloadSizeMask + tag_;
  std::array<asio::mutable_buffer, kBulkBlock / (2 + kPayloadSizeMask) + 1> payloads;
  size_t slots = 0;
  size_t room_total = 0;
  const auto lay_out = [&] {
    slots = 0;
    room_total = 0;
    for (size_t off = 0; slots < payloads.size() && off + 2 + 2 * tag_ < block_.len; off += slot) {
      const size_t room = std::min(kPayloadSizeMask, block_.len - off - 2 - 2 * tag_);
      payloads[slots++] = asio::mutable_buffer(block + off + 2 + tag_, room);
      room_total += room;
    }
  };
  lay_out();
  // Any other source reads into a block of its own, sealed from there by Write.
  pool::Slice plain;
  conn::CopyResult result;
  for (;;) {
    if (!in || !in->Ready()) {
      if (plain.empty()) plain = pool::Get(kPlainBlock);
      if (co_await conn::CopyOneRead(*this, src, plain.bytes(), result, moved)) break;
      continue;
    }
    const std::span<const asio::mutable_buffer> all{payloads.data(), slots};
    conn::IoResult r = co_await in->ReadSome(all);
    const bool filled = r.n == room_total;
    Error write_err;
    if (r.n > 0) {
      size_t end = 0;
      size_t left = r.n;
      for (size_t i = 0; left > 0; ++i) {
        const size_t n = std::min(left, payloads[i].size());
        SealChunkInPlace(block + i * slot, n);
        end = i * slot + 2 + n + 2 * tag_;
        left -= n;
      }
      conn::IoResult w = co_await Send(end);
      write_err = w.err;
    }
    if (conn::EndOfBulkPass(r, write_err, result, moved)) break;
    if (filled && block_.len < kBulkBlock) {
      (void)pool::Put(block_);
      block_ = pool::Get(kBulkBlock);
      block = block_.data;
      lay_out();
    }
  }
  if (!plain.empty()) (void)pool::Put(plain);
  co_return result;
}

}  // namespace tarsel::transport::shadowsocks::shadowaead
