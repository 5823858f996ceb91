#pragma once
// Stream: the bodies of one HTTP/2 stream as one side sees them: what the peer sends is read,
// what this side sends is written. On a client stream that is the request body going out and
// the response body coming in; on a server stream the other way round.
//
// Unlike a Conn, a stream may be used from coroutines on any executor: the connection runs on
// its own, and every operation hops there and back (several streams of one connection belong
// to different client connections). One read and one write may be in flight at a time.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"
#include "component/http2/fields.h"

namespace tarsel::component::http2 {

class Session;
struct ClientRequest;
using common::net::conn::IoResult;
using common::net::conn::Task;

// The head of a response (client side).
struct ResponseHead {
  int status = 0;
  Fields fields;
};

class Stream : public std::enable_shared_from_this<Stream> {
 public:
  explicit Stream(std::shared_ptr<Session> session) : session_(std::move(session)) {}

  // Reads at least one byte of the incoming body; kEOF at its end. A reset stream or a broken
  // connection fails the read once the bytes that arrived before were read.
  Task<IoResult> Read(std::span<uint8_t> p);
  // Sends p as body data; returns once the connection took all of it into its frames.
  Task<IoResult> Write(std::span<const uint8_t> p);
  // Ends the outgoing body (END_STREAM after what was written).
  Task<Error> CloseWrite();
  // Abandons the stream in both directions (RST_STREAM with CANCEL); may be called from any
  // thread.
  void Reset();
  // Lets the stream go as a tunnel's Close does (any thread): once the peer's side ended, this
  // side ends too (END_STREAM after what was written); else the stream is reset.
  void Close();
  // A passed deadline fails the waiting and every later read (write) with kTimeout; nothing
  // that arrived is lost. Any thread; kNoDeadline clears it.
  void SetReadDeadline(common::net::conn::Deadline t);
  void SetWriteDeadline(common::net::conn::Deadline t);

  // Client: waits for the response head (informational answers are skipped).
  Task<Result<ResponseHead>> Response();
  // Client: trailers received after the body; empty until the body ended.
  const Fields& Trailers() const { return trailers_; }

  int32_t Id() const { return id_; }
  Session& Connection() { return *session_; }

 private:
  friend class Session;
  Task<IoResult> ReadHere(std::span<uint8_t> p);
  Task<IoResult> WriteHere(std::span<const uint8_t> p);
  Task<Result<ResponseHead>> ResponseHere();
  Task<Error> CloseWriteHere();
  // Ends the stream locally with `err` (empty: cleanly) and wakes everything waiting on it.
  void Finish(const Error& err);

  std::shared_ptr<Session> session_;
  int32_t id_ = -1;

  // Incoming body: bytes not yet read, and how it ended.
  std::vector<uint8_t> in_;
  size_t in_at_ = 0;
  bool in_ended_ = false;
  // Closed or reset here: nobody reads what still comes, so it is credited back on arrival.
  bool in_discarded_ = false;
  Error in_err_;
  common::net::conn::Deadline read_deadline_ = common::net::conn::kNoDeadline;
  common::net::conn::Waiters readable_;

  // Outgoing body: bytes not yet framed, whether the end was asked for, and whether the
  // connection waits to be told there is more.
  std::vector<uint8_t> out_;
  size_t out_at_ = 0;
  bool out_end_ = false;
  bool out_deferred_ = false;
  bool out_has_provider_ = false;
  Error out_err_;
  common::net::conn::Deadline write_deadline_ = common::net::conn::kNoDeadline;
  common::net::conn::Waiters writable_;

  // Client: the response head as it arrives.
  ResponseHead head_;
  bool head_done_ = false;
  Fields trailers_;
  common::net::conn::Waiters head_ready_;

  // The connection let go of the stream (closed, reset, or the connection ended).
  bool finished_ = false;
  Error finish_err_;

  // Server: the request head as it arrives.
  Fields request_fields_;

  // Client: the request, whose names and values nghttp2 borrows until its head went out, and
  // the names that had to be put in lower case for it.
  std::shared_ptr<const ClientRequest> request_;
  std::vector<std::string> lowered_names_;

  // Client stream of an Exchange: the body is gathered here up to its limit instead of being
  // read, and credited back at once (its size is bounded by the limit).
  bool gather_ = false;
  bool gather_over_ = false;
  size_t gather_limit_ = 0;
  std::string gathered_;
};

using StreamPtr = std::shared_ptr<Stream>;

}  // namespace tarsel::component::http2
