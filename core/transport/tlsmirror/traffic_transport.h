#pragma once
// The HTTP client on the real TLS session of a TLSMirror client (the carrier) and on the plain
// enrollment control connection: HTTP/1.1 or HTTP/2 with prior knowledge straight on a stream
// that is already set up, one request after the other.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::tlsmirror {

namespace conn = common::net::conn;

struct TrafficRequest {
  // Empty: GET.
  std::string method;
  std::string scheme = "https";
  // Host name without port: the Host field of HTTP/1.1, the authority of HTTP/2.
  std::string host;
  std::string path = "/";
  // Names as they go out; a request without "User-Agent" gets the engine's own.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
};

// The answer to one request, its body still to be read.
class TrafficResponse {
 public:
  virtual ~TrafficResponse() = default;
  int Status() const { return status_; }
  // At least one byte; kEOF at the end of the body.
  virtual conn::Task<conn::IoResult> Read(std::span<uint8_t> p) = 0;
  // Lets the body go (an HTTP/2 stream is reset when it did not end).
  virtual void Close() = 0;

 protected:
  int status_ = 0;
};
using TrafficResponsePtr = std::shared_ptr<TrafficResponse>;

class TrafficTransport {
 public:
  virtual ~TrafficTransport() = default;
  // HTTP/1.1 waits for the body of the previous answer to be read before it writes.
  virtual conn::Task<Result<TrafficResponsePtr>> RoundTrip(TrafficRequest request) = 0;
  // Closes the stream under the transport.
  virtual void Close() = 0;
};
using TrafficTransportPtr = std::shared_ptr<TrafficTransport>;

// "h2": HTTP/2 with prior knowledge; "http/1.1" or "": HTTP/1.1; anything else is
// "tlsmirror: unknown carrier ALPN %q".
Result<TrafficTransportPtr> NewTrafficTransport(conn::ConnPtr c, std::string_view alpn);

inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Reads the body to its end, dropping it, and lets the answer go.
conn::Task<Error> DiscardBody(TrafficResponse& response);
// The whole body, at most `max` bytes ("tlsmirror: response body too large" past that).
conn::Task<Result<std::string>> ReadWholeBody(TrafficResponse& response, size_t max);

}  // namespace tarsel::transport::tlsmirror
