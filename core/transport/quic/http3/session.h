#pragma once
// HTTP/3 framing (nghttp3) bound to one QUIC connection: the control and QPACK streams, and
// moving bytes between nghttp3 and the connection's streams. Client requests and the server's
// responses are built on it.
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transport/quic/connection.h"

struct nghttp3_conn;

namespace tarsel::transport::quic::http3 {

// One request or response as seen by the other side.
struct Message {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool complete = false;  // the stream ended
  bool reset = false;
};

class Session {
 public:
  enum class Side { kClient, kServer };
  // Opens the three unidirectional streams of HTTP/3 on `conn`, which must be established.
  static Result<std::unique_ptr<Session>> New(Connection& conn, Side side);
  ~Session();

  // Client: sends a request without body on a new stream; returns its ID.
  Result<uint64_t> SubmitRequest(const std::vector<std::pair<std::string, std::string>>& headers);
  // Server: answers the request on `stream` with `body`.
  Error SubmitResponse(uint64_t stream,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string body);
  // Feeds what the connection received to nghttp3 and moves what nghttp3 wants to send into
  // the connection's streams. Call after every change of the connection.
  Error Pump();

  // For callers that read the connection's streams themselves: bytes read from stream `id`
  // (with `fin` at its end) go to nghttp3, then what it wants to send goes out.
  Error Feed(uint64_t id, std::span<const uint8_t> data, bool fin);

  // Requests (server) or responses (client) by stream, as far as received.
  std::map<uint64_t, Message>& Messages() { return messages_; }
  // Server: streams whose request headers are complete and not yet answered.
  std::vector<uint64_t> TakeNewRequests();

 private:
  Session(Connection& conn, Side side) : conn_(conn), side_(side) {}
  Error WriteOut();
  struct Callbacks;

  Connection& conn_;
  Side side_;
  nghttp3_conn* h3_ = nullptr;
  std::map<uint64_t, Message> messages_;
  std::vector<uint64_t> new_requests_;
  // Response bodies, kept until nghttp3 has taken them.
  struct Body {
    std::string data;
    size_t offset = 0;
  };
  std::map<uint64_t, Body> bodies_;
};

}  // namespace tarsel::transport::quic::http3
