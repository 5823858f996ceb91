#pragma once
// What a server hands to the code that answers one request, and how that code answers.
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/addr.h"
#include "common/net/conn/conn.h"
#include "component/http2/fields.h"

namespace tarsel::component::http2 {

// The incoming request body.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // At least one byte, kEOF at the end of the body.
  virtual common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) = 0;
};

class Stream;

struct ServerRequest {
  std::string method;
  std::string scheme;
  std::string authority;
  // The request target as sent (path and query).
  std::string path;
  // Regular fields only (no pseudo-headers); "host" stands for the authority of HTTP/1.1.
  Fields fields;
  // 1 for HTTP/1.1, 2 for HTTP/2.
  int proto_major = 2;
  int proto_minor = 0;
  common::net::conn::Addr local;
  common::net::conn::Addr remote;
  std::shared_ptr<BodyReader> body;
  // The HTTP/2 stream itself, for a handler that runs a tunnel over it once its head went out
  // (CONNECT); null for HTTP/1.1.
  std::shared_ptr<Stream> stream;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Fields sent with the head; changes after the head went out are ignored.
  virtual Fields& Header() = 0;
  // Sends the head now (later calls do nothing).
  virtual common::net::conn::Task<Error> WriteHeader(int status) = 0;
  // Sends body bytes (the head with 200 first when it was not sent); returns once they left.
  virtual common::net::conn::Task<common::net::conn::IoResult> Write(
      std::span<const uint8_t> p) = 0;
  // Takes the connection over from the server (an HTTP/1.1 upgrade such as WebSocket): the
  // server writes nothing more on it, serves no further request and leaves closing it to the
  // caller. The stream of an HTTP/2 request has no connection of its own to give.
  virtual Result<common::net::conn::ConnPtr> Hijack() { return Errorf("feature not supported"); }
};

// Answers one request. The response ends when the returned task ends; the handler runs on the
// connection's executor.
using Handler = std::function<common::net::conn::Task<void>(ServerRequest&, ResponseWriter&)>;

}  // namespace tarsel::component::http2
