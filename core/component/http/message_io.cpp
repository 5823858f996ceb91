/*
 * Parses HTTP/1 messages out of one read buffer: ReadHeader feeds the parser until the header is
 * done, and a BodyReader built on the same MessageReader and parser then hands out the body. Fill
 * appends to the buffer, Consume drops from its front, and bytes behind a message stay for the
 * next one. Bodies with a length or ended by the close are returned as views into the buffer,
 * chunked ones through the parser into a room the MessageReader owns. The BodyReader holds
 * references, so both objects must outlive it.
 */
#include "component/http/message_io.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/buffer.hpp>

#include "component/httputils/parser_refill.h"

namespace tarsel::component::http {
namespace {

using common::net::conn::kEOF;

// One read asks for this much; a body piece is at most this large.
constexpr size_t kReadSize = 32 * 1024;
constexpr size_t kPieceSize = 32 * 1024;
// Room in front of a chunk piece for its size line.
constexpr size_t kChunkHeadRoom = kChunkSizeLineMax;

const Error kUnexpectedEOF = Error::New("unexpected EOF");

}  // namespace

MessageReader::MessageReader(common::net::conn::ConnPtr c, std::span<const uint8_t> preread)
    : conn_(std::move(c)) {
  // These bytes are not added to received_, which counts only what Fill reads.
  auto room = pending_.prepare(preread.size());
  std::copy(preread.begin(), preread.end(), static_cast<uint8_t*>(room.data()));
  pending_.commit(preread.size());
}

std::span<const uint8_t> MessageReader::Pending() const {
  auto data = pending_.data();
  return {static_cast<const uint8_t*>(data.data()), data.size()};
}

Task<Error> MessageReader::Fill() {
  auto room = pending_.prepare(kReadSize);
  auto r = co_await conn_->Read(std::span(static_cast<uint8_t*>(room.data()), room.size()));
  pending_.commit(r.n);
  received_ += r.n;
  // A read that brought bytes counts as success even if it also carries an error, so the bytes are
  // parsed first.
  if (r.n > 0) co_return Error{};
  co_return r.err;
}

std::vector<uint8_t>& MessageReader::ChunkRoom(size_t size) {
  if (chunk_room_.size() < size) chunk_room_.resize(size);
  return chunk_room_;
}

template <bool isRequest>
Task<Error> MessageReader::ReadHeader(Parser<isRequest>& p) {
  p.eager(false);  // stop behind the header: the body is taken by BodyReader
  parse_error_ = {};
  for (;;) {
    auto pending = Pending();
    if (!pending.empty()) {
      boost::beast::error_code ec;
      size_t used = p.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      Consume(used);
      if (ec && ec != beast_http::error::need_more) {
        parse_error_ = ec;
        co_return Error::New(ec.message());
      }
      if (p.is_header_done()) co_return Error{};
      // Progress without an error offers the rest of the buffer again; need_more falls through to
      // Fill, because the parser has to see more bytes than last time.
      if (used > 0 && !ec) continue;
    }
    Error err = co_await Fill();
    // An end of stream after the parser got some bytes is a cut header; before that kEOF passes
    // unchanged, so a caller can tell a closed stream from a broken message.
    if (err && p.got_some() && Is(err, kEOF)) co_return kUnexpectedEOF;
    if (err) co_return err;
  }
}

template Task<Error> MessageReader::ReadHeader<true>(RequestParser&);
template Task<Error> MessageReader::ReadHeader<false>(ResponseParser&);

template <bool isRequest>
BodyReader<isRequest>::BodyReader(MessageReader& in, Parser<isRequest>& p) : in_(in), parser_(p) {
  expects_continue_ = boost::algorithm::iequals(p.get()[beast_http::field::expect], "100-continue");
  if (p.is_done()) {
    done_ = true;
  } else if (p.chunked()) {
    kind_ = Kind::kChunked;
    // The room holds the size line, the decoded piece, its CRLF and the last chunk in that order,
    // so AsChunk frames a piece without moving it. The next BodyReader on this MessageReader
    // decodes into the same room.
    chunk_ = in.ChunkRoom(kChunkHeadRoom + kPieceSize + 2 + kLastChunk.size()).data();
  } else if (auto length = p.content_length()) {
    kind_ = Kind::kLength;
    remaining_ = *length;
    done_ = remaining_ == 0;
  } else {
    kind_ = Kind::kUntilClose;
  }
}

template <bool isRequest>
bool BodyReader<isRequest>::Ready() const {
  return done_ || in_.Pending().size() >= std::max<size_t>(wanted_, 1);
}

template <bool isRequest>
uint64_t BodyReader<isRequest>::Unread() const {
  if (kind_ != Kind::kLength || done_ || !in_.Pending().empty()) return 0;
  return remaining_;
}

template <bool isRequest>
void BodyReader<isRequest>::Skip(uint64_t n) {
  // Clamped, so a count above the rest ends the body instead of wrapping the unsigned counter.
  remaining_ -= std::min(n, remaining_);
  done_ = remaining_ == 0;
}

template <bool isRequest>
Task<Result<std::span<const uint8_t>>> BodyReader<isRequest>::Next(size_t most) {
  if (done_) co_return std::span<const uint8_t>{};
  if (kind_ == Kind::kChunked) {
    const size_t room = most == 0 ? kPieceSize : std::min(most, kPieceSize);
    co_return co_await NextChunkPiece(room);
  }
  if (in_.Pending().empty()) {
    Error err = co_await in_.Fill();
    if (err) {
      if (kind_ == Kind::kUntilClose && Is(err, kEOF)) {
        done_ = true;
        co_return std::span<const uint8_t>{};
      }
      if (Is(err, kEOF)) co_return kUnexpectedEOF;
      co_return err;
    }
  }
  auto piece = in_.Pending();
  if (most != 0 && piece.size() > most) piece = piece.first(most);
  if (kind_ == Kind::kLength) {
    // Bytes past the length belong to the next message: with 5 remaining and 12 pending, at most 5
    // are handed out and 7 stay.
    if (piece.size() > remaining_) piece = piece.first(remaining_);
    remaining_ -= piece.size();
    done_ = remaining_ == 0;
  }
  // Consumed at once: the bytes stay in place until the next read into the buffer.
  in_.Consume(piece.size());
  co_return piece;
}

template <bool isRequest>
Task<Result<std::span<const uint8_t>>> BodyReader<isRequest>::NextChunkPiece(size_t most) {
  parser_.eager(true);
  uint8_t* const room = chunk_ + kChunkHeadRoom;
  for (;;) {
    if (parser_.is_done()) {
      done_ = true;
      co_return std::span<const uint8_t>{};
    }
    auto& body = parser_.get().body();
    body.data = room;
    body.size = most;
    auto pending = in_.Pending();
    // After need_more the parser is not called again until the buffer has grown to wanted_ bytes;
    // until then the loop only fills.
    if (!pending.empty() && pending.size() >= wanted_) {
      boost::beast::error_code ec;
      size_t used = parser_.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      in_.Consume(used);
      // The parser lowers body.size by what it wrote: with most 100 and 60 left over, n is 40.
      const size_t n = most - body.size;
      body.data = nullptr;
      wanted_ = 0;
      // need_buffer only says that the room is used up; the next call offers it afresh.
      if (ec == beast_http::error::need_buffer) ec = {};
      if (ec == beast_http::error::need_more)
        wanted_ = component::httputils::BytesWantedAfterNeedMore(in_.Pending().size());
      if (ec && ec != beast_http::error::need_more) {
        in_.parse_error_ = ec;
        co_return Error::New(ec.message());
      }
      if (n > 0) {
        piece_size_ = n;
        done_ = parser_.is_done();
        co_return std::span<const uint8_t>(room, n);
      }
      if (used > 0 && !ec) continue;
    }
    body.data = nullptr;
    Error err = co_await in_.Fill();
    if (err && Is(err, kEOF)) co_return kUnexpectedEOF;
    if (err) co_return err;
  }
}

template <bool isRequest>
Task<common::net::conn::IoResult> BodyReader<isRequest>::Read(std::span<uint8_t> p) {
  // Must return before Next, where a `most` of 0 means no limit and the piece could overrun `p`.
  if (p.empty()) co_return common::net::conn::IoResult{};
  Result<std::span<const uint8_t>> piece = co_await Next(p.size());
  if (!piece.ok()) co_return common::net::conn::IoResult{0, piece.error()};
  if (piece->empty()) co_return common::net::conn::IoResult{0, kEOF};
  std::copy(piece->begin(), piece->end(), p.begin());
  co_return common::net::conn::IoResult{piece->size(), {}};
}

template <bool isRequest>
std::span<const uint8_t> BodyReader<isRequest>::AsChunk() {
  // Valid only after Next gave a non-empty piece of a chunked body: chunk_ is null for other
  // kinds, and piece_size_ keeps its old value when Next returns the empty end.
  uint8_t* end = chunk_ + kChunkHeadRoom;
  uint8_t* p = PutChunkSizeLine(end, piece_size_);
  uint8_t* tail = end + piece_size_;
  *tail++ = '\r';
  *tail++ = '\n';
  if (done_) tail = std::copy(kLastChunk.begin(), kLastChunk.end(), tail);
  return {p, static_cast<size_t>(tail - p)};
}

template class BodyReader<true>;
template class BodyReader<false>;

}  // namespace tarsel::component::http
