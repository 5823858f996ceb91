#pragma once
// HTTP/3 framing (nghttp3) bound to one QUIC connection: the control and QPACK streams, and
// moving bytes between nghttp3 and the connection's streams. Client requests and the server's
// responses are built on it, with whole bodies or streamed ones.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "transport/quic/connection.h"

struct nghttp3_conn;

namespace tarsel::transport::quic::http3 {

// One request or response as seen by the other side.
struct Message {
  std::vector<std::pair<std::string, std::string>> headers;
  // Received body bytes not yet taken with ReadBody (all of them for callers that never do).
  std::string body;
  size_t body_taken = 0;
  bool headers_done = false;
  bool complete = false;  // the stream ended
  bool reset = false;
};

class Session {
 public:
  enum class Side { kClient, kServer };
  // Opens the three unidirectional streams of HTTP/3 on `conn`, which must be established.
  static Result<std::unique_ptr<Session>> New(Connection& conn, Side side);
  ~Session();

  // Client: sends a request on a new stream; returns its ID. With `streamed_body` its body
  // follows with WriteBody and ends with EndBody; without, the request has none.
  Result<uint64_t> SubmitRequest(const std::vector<std::pair<std::string, std::string>>& headers,
                                 bool streamed_body = false);
  // Server: answers the request on `stream` with `body`.
  Error SubmitResponse(uint64_t stream,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string body);
  // Server: answers with a body that follows with WriteBody and ends with EndBody.
  Error SubmitStreamedResponse(uint64_t stream,
                               const std::vector<std::pair<std::string, std::string>>& headers);
  // Queues body bytes of a streamed request or response and sends what can go.
  Error WriteBody(uint64_t stream, std::span<const uint8_t> data);
  Error EndBody(uint64_t stream);
  // Body bytes written on `stream` that the peer has not acknowledged: writers wait while this
  // is above their bound, so a slow peer slows them down.
  size_t BodyUnacknowledged(uint64_t stream) const;

  // Bounds the received body kept for `stream` to kReceiveBuffer bytes: beyond, the stream's
  // bytes stay in the connection, whose flow control then holds the peer back, until the
  // caller takes some with ReadBody. Without it a body is collected whole.
  void BoundReceived(uint64_t stream) { bounded_.insert(stream); }
  // Takes received body bytes of `stream` (0 when none are waiting). Flush the connection
  // afterwards: reading on gives the peer credit.
  size_t ReadBody(uint64_t stream, std::span<uint8_t> out);
  size_t BodyWaiting(uint64_t stream) const;

  // Abandons `stream` in both directions with `code` and forgets it.
  void ResetStream(uint64_t stream, uint64_t code);
  // Drops what is kept of a finished `stream`.
  void Forget(uint64_t stream);
  // Whether `stream` was reset or forgotten here.
  bool Forgotten(uint64_t stream) const { return abandoned_.count(stream) > 0; }
  // Why bytes can no longer go on `stream` (the peer stopped it, or it was reset), if so.
  Error SendError(uint64_t stream);
  // Whether the outgoing body of `stream` (if any) has ended.
  bool BodyEnded(uint64_t stream) const;

  // Feeds what the connection received to nghttp3 and moves what nghttp3 wants to send into
  // the connection's streams. Call after every change of the connection.
  Error Pump();

  // For callers that read the connection's streams themselves: bytes read from stream `id`
  // (with `fin` at its end) go to nghttp3, then what it wants to send goes out.
  Error Feed(uint64_t id, std::span<const uint8_t> data, bool fin);

  // Requests (server) or responses (client) by stream, as far as received.
  std::map<uint64_t, Message>& Messages() { return messages_; }
  // Server: streams whose request is complete and not yet answered.
  std::vector<uint64_t> TakeNewRequests();
  // Server: streams whose request head is complete (the body may still be coming), each once.
  std::vector<uint64_t> TakeNewRequestHeads();

  // Received body bytes kept per stream before reading it pauses.
  static constexpr size_t kReceiveBuffer = 1 << 20;

 private:
  Session(Connection& conn, Side side) : conn_(conn), side_(side) {}
  Error ReadStream(uint64_t id);
  Error WriteOut();
  struct Callbacks;

  Connection& conn_;
  Side side_;
  nghttp3_conn* h3_ = nullptr;
  std::map<uint64_t, Message> messages_;
  std::vector<uint64_t> new_requests_;
  std::vector<uint64_t> new_heads_;
  std::set<uint64_t> bounded_;
  Error error_;  // of reading on in ReadBody, returned by the next Pump
  // Streams not read for now because their received body is not yet taken.
  std::set<uint64_t> paused_;
  // Streams given up: what still arrives on them is dropped.
  std::set<uint64_t> abandoned_;
  // Streams whose end went to nghttp3. The connection still lists such a stream as readable
  // when a late copy of its data arrives (a resend after a lost acknowledgement), and reading
  // it then gives its end again, which nghttp3 takes for a malformed message.
  std::set<uint64_t> read_ended_;
  // Outgoing bodies: chunks stay until nghttp3 reports them acknowledged, since it points into
  // them (a deque keeps chunks in place while more are appended).
  struct Body {
    std::deque<std::string> chunks;
    size_t handed = 0;       // chunks given to nghttp3
    size_t front_acked = 0;  // bytes of the first chunk acknowledged
    bool end = false;
  };
  std::map<uint64_t, Body> bodies_;
};

}  // namespace tarsel::transport::quic::http3
