#include "transport/vmess/protocol/body_conn.h"

#include <cstring>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/net/conn/errors.h"

namespace tarsel::transport::vmess::protocol {

namespace {

// Several chunks per read from the stream below, so that a bulk transfer takes one receive
// call for a few chunks and reads on give them on together.
constexpr size_t kReadSize = 65536;
const Error kErrPacketTooLarge = Error::New("vmess: packet too large");

}  // namespace

BodyConn::BodyConn(conn::ConnPtr upstream, ChunkSealer sealer, OpenerMaker opener,
                   std::vector<uint8_t> write_prefix, Prelude prelude)
    : upstream_(std::move(upstream)),
      sealer_(std::move(sealer)),
      make_opener_(std::move(opener)),
      prefix_(std::move(write_prefix)),
      prelude_(std::move(prelude)),
      scratch_(kReadSize) {
  if (!prelude_) opener_.emplace(make_opener_());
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

conn::Task<conn::IoResult> BodyConn::Write(std::span<const uint8_t> p) {
  if (p.empty()) co_return conn::IoResult{};
  std::vector<uint8_t> out = std::move(prefix_);
  prefix_.clear();
  sealer_.Seal(p, out);
  conn::IoResult w = co_await upstream_->Write(out);
  co_return conn::IoResult{w.err ? 0 : p.size(), w.err};
}

conn::Task<conn::IoResult> BodyConn::WriteChunk(std::span<const uint8_t> p) {
  std::vector<uint8_t> out = std::move(prefix_);
  prefix_.clear();
  if (!sealer_.Seal(p, out)) co_return conn::IoResult{0, kErrPacketTooLarge};
  conn::IoResult w = co_await upstream_->Write(out);
  co_return conn::IoResult{w.err ? 0 : p.size(), w.err};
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

// Reads more bytes from the stream into the prelude buffer or the opener.
conn::Task<Error> BodyConn::Fill() {
  conn::IoResult r = co_await upstream_->Read(scratch_);
  if (r.n > 0) {
    const std::span<const uint8_t> got(scratch_.data(), r.n);
    if (prelude_) {
      raw_.insert(raw_.end(), got.begin(), got.end());
    } else {
      opener_->Feed(got);
    }
    co_return Error();
  }
  co_return r.err ? r.err : conn::kEOF;
}

// Makes `plain_` hold the payload of the next chunk; kEOF after the end chunk.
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
