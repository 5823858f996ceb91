#pragma once
// Reading HTTP/1 messages from the engine's connections as they arrive: the header whole (Beast's
// parser, fed by hand because a Conn is not an Asio stream), the body in pieces, so that no
// message is ever held whole in memory. The one reader of HTTP/1 over a Conn: the proxy
// listener, the HTTP server, the XHTTP transport, the downloads and the delay test read with it.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/http/chunk.h"

namespace tarsel::component::http {

namespace beast_http = boost::beast::http;
using common::net::conn::Task;

template <bool isRequest>
using Parser = beast_http::parser<isRequest, beast_http::buffer_body>;
using RequestParser = Parser<true>;
using ResponseParser = Parser<false>;

// One direction of a connection with the bytes read ahead of the parser.
class MessageReader {
 public:
  explicit MessageReader(common::net::conn::ConnPtr c) : conn_(std::move(c)) {}
  // `preread`: bytes of the stream another reader already took from it (a protocol router).
  MessageReader(common::net::conn::ConnPtr c, std::span<const uint8_t> preread);

  common::net::conn::Conn& Conn() { return *conn_; }
  // Bytes read but not yet taken by a message.
  std::span<const uint8_t> Pending() const;
  void Consume(size_t n) { pending_.consume(n); }
  // Reads more bytes behind the pending ones; kEOF at the end of the stream.
  Task<Error> Fill();
  // Everything read from the connection so far.
  uint64_t Received() const { return received_; }

  // The room chunked bodies are decoded into, made once and kept for the next messages.
  std::vector<uint8_t>& ChunkRoom(size_t size);

  // Reads until `p` holds a whole header; an end of stream before any byte of it is kEOF.
  template <bool isRequest>
  Task<Error> ReadHeader(Parser<isRequest>& p);
  // Why the parser refused the last header ReadHeader failed on, or the chunked body a
  // BodyReader failed on; empty when it was not refused.
  const boost::system::error_code& ParseError() const { return parse_error_; }

 private:
  template <bool isRequest>
  friend class BodyReader;

  common::net::conn::ConnPtr conn_;
  boost::beast::flat_buffer pending_;
  uint64_t received_ = 0;
  std::vector<uint8_t> chunk_room_;
  boost::system::error_code parse_error_;
};

// The body of a message whose header `Parser` read, handed out piece by piece. Bodies with a
// length or ended by the close of the stream come straight from the read buffer; chunked
// bodies are decoded by the parser into a buffer of the reader's own that keeps room to frame
// each piece as a chunk again.
template <bool isRequest>
class BodyReader {
 public:
  BodyReader(MessageReader& in, Parser<isRequest>& p);

  bool Chunked() const { return kind_ == Kind::kChunked; }
  bool UntilClose() const { return kind_ == Kind::kUntilClose; }
  bool Done() const { return done_; }
  // The message has no body at all.
  bool Empty() const { return kind_ == Kind::kNone; }
  // A request whose sender waits for a "100 Continue" before it sends the body.
  bool Expects100Continue() const { return expects_continue_; }
  // True when a piece can be had without waiting for the peer.
  bool Ready() const;
  // The bytes still to come of a body with a length when none of them was read ahead; 0 for
  // other bodies or while bytes wait in the read buffer.
  uint64_t Unread() const;
  // Counts `n` of the Unread bytes as delivered by other means.
  void Skip(uint64_t n);

  // The next piece, of at most `most` bytes unless that is 0, empty at the end of the body. The
  // piece stays valid until the next call.
  Task<Result<std::span<const uint8_t>>> Next(size_t most = 0);
  // Copies the next piece into `p`; kEOF at the end of the body. A parser refusal is in the
  // MessageReader's ParseError.
  Task<common::net::conn::IoResult> Read(std::span<uint8_t> p);
  // The last piece framed as one chunk ("<hex size>\r\n<bytes>\r\n"), followed by the last
  // chunk when the body ends with it; chunked bodies only.
  std::span<const uint8_t> AsChunk();

 private:
  enum class Kind { kNone, kLength, kChunked, kUntilClose };
  Task<Result<std::span<const uint8_t>>> NextChunkPiece(size_t most);

  MessageReader& in_;
  Parser<isRequest>& parser_;
  Kind kind_ = Kind::kNone;
  uint64_t remaining_ = 0;
  size_t to_consume_ = 0;  // the raw piece handed out last, still in the read buffer
  bool done_ = false;
  bool expects_continue_ = false;
  uint8_t* chunk_ = nullptr;  // room in front for the size line, behind for the CRLFs
  size_t piece_size_ = 0;
  size_t wanted_ = 0;  // bytes the parser must be shown before it parses the body again
};

}  // namespace tarsel::component::http
