#include "transport/vmess/protocol/body_conn.h"

#include <array>
#include <cstring>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/net/conn/copy_one_read.h"
#include "common/net/conn/errors.h"

namespace tarsel::transport::vmess::protocol {

namespace {

namespace asio = boost::asio;

// The first receive buffer of a direction and that of a direction whose receives fill it
// (bulk transfer: fewer system calls per byte); the same sizes for sealing in place, which
// holds 4 or 16 chunks.
constexpr size_t kReadSize = 65536;
constexpr size_t kBulkSize = 4 * 65536;
constexpr size_t kMaxSlots = 16;
// The response header is read in small pieces; the body bytes behind it go to the opener.
constexpr size_t kPreludeRead = 4096;
// Payloads read or written at once through connections that take one buffer per call.
constexpr size_t kPlainBlock = 65536;
// Opened payloads written by one pass of WriteTo: a whole bulk buffer of small chunks.
constexpr size_t kMaxPieces = 128;
const Error kErrPacketTooLarge = Error::New("vmess: packet too large");

std::optional<conn::ReadySocket> ReadyOver(conn::Conn& c) {
  std::optional<conn::ReadySocket> s;
  if (conn::TcpConn* tcp = conn::ReadySocket::Direct(c)) s.emplace(*tcp);
  return s;
}

// A pooled block returned when the copy ends.
struct HeldBlock {
  common::pool::Slice slice;
  ~HeldBlock() {
    if (!slice.empty()) (void)common::pool::Put(slice);
  }
  uint8_t* Get(size_t size) {
    if (slice.cap < size) {
      if (!slice.empty()) (void)common::pool::Put(slice);
      slice = common::pool::Get(static_cast<int64_t>(size));
    }
    return slice.data;
  }
};

}  // namespace

BodyConn::BodyConn(conn::ConnPtr upstream, ChunkSealer sealer, OpenerMaker opener,
                   std::vector<uint8_t> write_prefix, Prelude prelude)
    : upstream_(std::move(upstream)),
      sealer_(std::move(sealer)),
      make_opener_(std::move(opener)),
      prefix_(std::move(write_prefix)),
      prelude_(std::move(prelude)),
      socket_(ReadyOver(*upstream_)) {
  if (!prelude_) opener_.emplace(make_opener_());
}

BodyConn::~BodyConn() {
  if (!sealed_.empty()) (void)common::pool::Put(sealed_);
}

std::optional<bool> BodyConn::NeedHandshake() {
  if (!prefix_.empty()) return true;
  return upstream_->NeedHandshake();
}

conn::Task<Error> BodyConn::Flush() {
  if (prefix_.empty()) co_return Error();
  std::vector<uint8_t> out = std::move(prefix_);
  prefix_.clear();
  conn::IoResult w = co_await upstream_->Write(out);
  co_return w.err;
}

conn::Task<conn::IoResult> BodyConn::Send(std::span<const asio::const_buffer> pieces) {
  std::vector<uint8_t> header = std::move(prefix_);
  prefix_.clear();
  std::array<asio::const_buffer, kMaxSlots + 1> all;
  size_t count = 0;
  if (!header.empty()) all[count++] = asio::buffer(header);
  for (const asio::const_buffer& piece : pieces)
    all[count++] = piece;
  const std::span<const asio::const_buffer> list{all.data(), count};
  if (socket_ && socket_->Ready()) {
    conn::IoResult w = co_await socket_->WriteAll(list);
    co_return w;
  }
  if (count == 1) {
    conn::IoResult w = co_await upstream_->Write(
        std::span<const uint8_t>(static_cast<const uint8_t*>(all[0].data()), all[0].size()));
    co_return w;
  }
  // One write, as the header and the chunks behind it went before.
  std::vector<uint8_t> joined;
  for (const asio::const_buffer& piece : list) {
    const auto* bytes = static_cast<const uint8_t*>(piece.data());
    joined.insert(joined.end(), bytes, bytes + piece.size());
  }
  conn::IoResult w = co_await upstream_->Write(joined);
  co_return w;
}

conn::Task<conn::IoResult> BodyConn::Write(std::span<const uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (!sealer_.chunked() || sealer_.packet()) {
    std::vector<uint8_t> out = std::move(prefix_);
    prefix_.clear();
    sealer_.Seal(p, out);
    conn::IoResult w = co_await upstream_->Write(out);
    co_return conn::IoResult{w.err ? 0 : p.size(), w.err};
  }
  // Chunks sealed end to end into a block kept for the connection, a block per write below.
  if (sealed_.empty()) sealed_ = common::pool::Get(kReadSize);
  const size_t slot = sealer_.SlotSize();
  size_t done = 0;
  while (done < p.size()) {
    size_t off = 0;
    while (done < p.size() && off + slot <= sealed_.cap) {
      const size_t n = std::min(p.size() - done, sealer_.MaxPayload());
      off += sealer_.SealAt(sealed_.data + off, p.subspan(done, n));
      done += n;
    }
    const asio::const_buffer bytes(sealed_.data, off);
    conn::IoResult w = co_await Send({&bytes, 1});
    if (w.err) co_return conn::IoResult{0, w.err};
  }
  co_return conn::IoResult{p.size(), {}};
}

conn::Task<conn::IoResult> BodyConn::WriteChunk(std::span<const uint8_t> p) {
  std::vector<uint8_t> out = std::move(prefix_);
  prefix_.clear();
  if (!sealer_.Seal(p, out)) co_return conn::IoResult{0, kErrPacketTooLarge};
  conn::IoResult w = co_await upstream_->Write(out);
  co_return conn::IoResult{w.err ? 0 : p.size(), w.err};
}

conn::Task<conn::CopyResult> BodyConn::ReadFrom(conn::Conn& src, conn::ByteCounter& moved) {
  std::optional<conn::ReadySocket> in = ReadyOver(src);
  const bool in_place = sealer_.chunked() && !sealer_.packet();
  HeldBlock plain;
  HeldBlock slots;
  size_t slots_size = kReadSize;
  conn::CopyResult result;
  for (;;) {
    if (!in_place || !in || !in->Ready() || !socket_ || !socket_->Ready()) {
      // Any other source or stream below: through a block of its own and Write.
      const std::span<uint8_t> bytes{plain.Get(kPlainBlock), kPlainBlock};
      if (co_await conn::CopyOneRead(*this, src, bytes, result, moved)) break;
      continue;
    }
    // The block as slots of one chunk each: a read fills their payloads in order, and every
    // chunk read is sealed where it lies.
    uint8_t* block = slots.Get(slots_size);
    const size_t slot = sealer_.SlotSize();
    const size_t room = sealer_.MaxPayload();
    const size_t count = std::min(kMaxSlots, slots_size / slot);
    std::array<asio::mutable_buffer, kMaxSlots> payloads;
    for (size_t i = 0; i < count; ++i)
      payloads[i] = asio::mutable_buffer(block + i * slot + sealer_.PayloadOffset(), room);
    conn::IoResult r = co_await in->ReadSome({payloads.data(), count});
    Error write_err;
    if (r.n > 0) {
      std::array<asio::const_buffer, kMaxSlots> chunks;
      size_t sealed = 0;
      for (size_t left = r.n; left > 0; ++sealed) {
        const size_t n = std::min(left, room);
        uint8_t* chunk = block + sealed * slot;
        chunks[sealed] = asio::const_buffer(chunk, sealer_.SealInPlace(chunk, n));
        left -= n;
      }
      conn::IoResult w = co_await Send({chunks.data(), sealed});
      write_err = w.err;
    }
    if (conn::EndOfBulkPass(r, write_err, result, moved)) break;
    if (r.n == count * room) slots_size = kBulkSize;
  }
  co_return result;
}

Error BodyConn::CloseWrite() {
  if (write_ended_) return Error();
  write_ended_ = true;
  std::vector<uint8_t> out = std::move(prefix_);
  prefix_.clear();
  sealer_.SealEnd(out);
  if (out.empty()) return upstream_->CloseWrite();
  // The end chunk goes out before the half-close; both run on this connection's executor.
  boost::asio::co_spawn(
      upstream_->get_executor(),
      [up = upstream_, out = std::move(out)]() -> conn::Task<void> {
        conn::IoResult w = co_await up->Write(out);
        if (!w.err) up->CloseWrite();
      },
      boost::asio::detached);
  return Error();
}

conn::Task<conn::IoResult> BodyConn::Receive(std::span<uint8_t> room) {
  if (socket_ && socket_->Ready()) {
    const asio::mutable_buffer buffer(room.data(), room.size());
    conn::IoResult r = co_await socket_->ReadSome({&buffer, 1});
    co_return r;
  }
  conn::IoResult r = co_await upstream_->Read(room);
  co_return r;
}

// Reads more bytes from the stream into the prelude buffer or the opener.
conn::Task<Error> BodyConn::Fill() {
  if (prelude_) {
    const size_t old = raw_.size();
    raw_.resize(old + kPreludeRead);
    conn::IoResult r = co_await Receive(std::span(raw_).subspan(old));
    raw_.resize(old + r.n);
    if (r.n > 0) co_return Error();
    co_return r.err ? r.err : conn::kEOF;
  }
  const std::span<uint8_t> room = opener_->Room();
  conn::IoResult r = co_await Receive(room);
  opener_->Commit(r.n);
  if (r.n > 0) {
    if (r.n == room.size()) opener_->Reserve(kBulkSize);
    co_return Error();
  }
  co_return r.err ? r.err : conn::kEOF;
}

conn::Task<Error> BodyConn::NextChunk() {
  for (;;) {
    if (ended_) co_return conn::kEOF;
    if (prelude_) {
      std::optional<ResponseParse> parsed = prelude_(raw_);
      if (!parsed) {
        if (Error err = co_await Fill()) co_return err;
        continue;
      }
      if (parsed->err) co_return parsed->err;
      prelude_ = nullptr;
      opener_.emplace(make_opener_());
      opener_->Feed(std::span(raw_).subspan(parsed->consumed));
      raw_.clear();
      raw_.shrink_to_fit();
      continue;
    }
    ChunkOpener::Step step = opener_->Next();
    if (step.err) co_return step.err;
    switch (step.kind) {
      case ChunkOpener::Kind::kData:
        plain_ = step.data;
        plain_pos_ = 0;
        co_return Error();
      case ChunkOpener::Kind::kEnd:
        ended_ = true;
        co_return conn::kEOF;
      case ChunkOpener::Kind::kMore:
        if (Error err = co_await Fill()) co_return err;
        break;
    }
  }
}

conn::Task<conn::IoResult> BodyConn::Read(std::span<uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  if (read_error_) co_return conn::IoResult{0, std::exchange(read_error_, Error())};
  while (plain_pos_ >= plain_.size()) {
    if (Error err = co_await NextChunk()) co_return conn::IoResult{0, err};
  }
  co_return conn::IoResult{TakeBuffered(p, 0), {}};
}

size_t BodyConn::TakeBuffered(std::span<uint8_t> p, size_t at) {
  while (at < p.size()) {
    if (plain_pos_ < plain_.size()) {
      const size_t n = std::min(p.size() - at, plain_.size() - plain_pos_);
      std::memcpy(p.data() + at, plain_.data() + plain_pos_, n);
      plain_pos_ += n;
      at += n;
      continue;
    }
    // Chunks already received go into the same read, so the copy above writes them on in
    // one call instead of one call per chunk.
    if (ended_ || !opener_) break;
    ChunkOpener::Step step = opener_->Next();
    if (step.err) {
      read_error_ = step.err;
      break;
    }
    if (step.kind == ChunkOpener::Kind::kEnd) {
      ended_ = true;
      break;
    }
    if (step.kind == ChunkOpener::Kind::kMore) break;
    plain_ = step.data;
    plain_pos_ = 0;
  }
  return at;
}

conn::Task<conn::CopyResult> BodyConn::WriteTo(conn::Conn& dst, conn::ByteCounter& moved) {
  std::optional<conn::ReadySocket> out = ReadyOver(dst);
  HeldBlock plain;
  conn::CopyResult result;
  for (;;) {
    if (!out || !out->Ready()) {
      // A destination that takes one buffer per write gets several payloads per write.
      const std::span<uint8_t> bytes{plain.Get(kPlainBlock), kPlainBlock};
      if (co_await conn::CopyOneRead(dst, *this, bytes, result, moved)) break;
      continue;
    }
    // Every whole chunk received is opened in place and their payloads go out in one write;
    // the stream is read again only when none is left.
    std::array<asio::const_buffer, kMaxPieces> pieces;
    size_t count = 0;
    Error stop = std::exchange(read_error_, Error());
    if (plain_pos_ < plain_.size()) {
      pieces[count++] = asio::const_buffer(plain_.data() + plain_pos_, plain_.size() - plain_pos_);
      plain_pos_ = plain_.size();
    }
    while (!stop && count < pieces.size()) {
      if (ended_) {
        stop = conn::kEOF;
        break;
      }
      if (prelude_) {
        // The response header first; NextChunk reads it and the first chunk behind it.
        if (count > 0) break;
        if (Error err = co_await NextChunk()) {
          stop = err;
          break;
        }
        pieces[count++] = asio::const_buffer(plain_.data(), plain_.size());
        plain_pos_ = plain_.size();
        continue;
      }
      ChunkOpener::Step step = opener_->Next();
      if (step.err) {
        stop = step.err;
      } else if (step.kind == ChunkOpener::Kind::kEnd) {
        ended_ = true;
        stop = conn::kEOF;
      } else if (step.kind == ChunkOpener::Kind::kData) {
        plain_ = step.data;
        plain_pos_ = plain_.size();
        if (!step.data.empty())
          pieces[count++] = asio::const_buffer(step.data.data(), step.data.size());
        continue;
      } else if (count == 0) {
        plain_ = {};
        plain_pos_ = 0;
        if (Error err = co_await Fill()) stop = err;
        continue;
      }
      break;
    }
    if (count > 0) {
      conn::IoResult w = co_await out->WriteAll({pieces.data(), count});
      result.n += static_cast<int64_t>(w.n);
      moved.Count(static_cast<int64_t>(w.n));
      if (w.err) {
        result.err = w.err;
        break;
      }
    }
    if (stop) {
      if (!Is(stop, conn::kEOF)) result.err = stop;
      break;
    }
  }
  co_return result;
}

conn::Task<Result<std::span<const uint8_t>>> BodyConn::ReadChunk() {
  if (Error err = co_await NextChunk()) co_return err;
  plain_pos_ = plain_.size();
  co_return std::span<const uint8_t>(plain_);
}

conn::Task<conn::ReadFromResult> BodyPacketConn::ReadFrom(std::span<uint8_t> p) {
  Result<std::span<const uint8_t>> chunk = co_await body_->ReadChunk();
  if (!chunk) co_return conn::ReadFromResult{0, {}, chunk.error()};
  const size_t n = std::min(p.size(), chunk->size());
  if (n > 0) std::memcpy(p.data(), chunk->data(), n);
  co_return conn::ReadFromResult{n, destination_, {}};
}

}  // namespace tarsel::transport::vmess::protocol
