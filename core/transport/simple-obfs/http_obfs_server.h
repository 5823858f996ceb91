#pragma once
// simple-obfs HTTP mode, server side: the client's first request must be a GET asking for an
// upgrade ("Connection: Upgrade"); its body is the first data. The first write goes out behind
// a "101 Switching Protocols" answer; afterwards the bytes pass unchanged.
#include <string>
#include <string_view>

#include "transport/simple-obfs/leftover.h"
#include "transport/simple-obfs/obfs_conn.h"

namespace tarsel::transport::simple_obfs {

// What the server takes from the client's request head.
struct ObfsRequest {
  bool upgrade = false;  // method "GET" and the first "Connection" is "Upgrade"
  uint64_t content_length = 0;
};

// Parses a whole request head (ending in the blank line). Fails on a malformed request line,
// header line or "Content-Length".
Result<ObfsRequest> ParseObfsRequest(std::string_view head);

// The answer head; the web server version is drawn once per process.
std::string BuildSwitchingResponseHead();

class HTTPObfsServer final : public ObfsConn {
 public:
  explicit HTTPObfsServer(conn::ConnPtr inner) : ObfsConn(std::move(inner)) {}

  // A request that is not an upgrade GET ends the stream (kEOF). The body is delivered as it
  // arrives, never gathered whole.
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;

  bool ReaderReplaceable() override {
    return !first_request_ && leftover_.Empty() && body_left_ == 0;
  }
  bool ReaderPossiblyReplaceable() override { return !ReaderReplaceable(); }
  bool WriterReplaceable() override { return !first_response_; }
  bool WriterPossiblyReplaceable() override { return first_response_; }

 private:
  // Bytes read behind the request head: body first, then what the client sent after it.
  Leftover leftover_;
  // The request's head gathered so far.
  std::string head_;
  // Body bytes still to come from the stream itself.
  uint64_t body_left_ = 0;
  bool first_request_ = true;
  bool first_response_ = true;
};

conn::ConnPtr NewHTTPObfsServer(conn::ConnPtr c);

}  // namespace tarsel::transport::simple_obfs
