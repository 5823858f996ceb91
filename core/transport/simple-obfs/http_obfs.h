#pragma once
// simple-obfs HTTP mode, client side: the first write travels as the body of an HTTP/1.1 GET
// that asks for a WebSocket upgrade, the first read drops the head of the server's answer, and
// afterwards the bytes pass unchanged.
#include <string>

#include "transport/simple-obfs/leftover.h"
#include "transport/simple-obfs/obfs_conn.h"

namespace tarsel::transport::simple_obfs {

// The request head put before a first write of `content_length` bytes. "Host" carries the
// port too unless it is "80". Fails for a host the request cannot carry (empty, longer than
// kMaxHost, or holding characters outside a host name).
Result<std::string> BuildHTTPRequestHead(const std::string& host, const std::string& port,
                                         size_t content_length);

class HTTPObfs final : public ObfsConn {
 public:
  HTTPObfs(conn::ConnPtr inner, std::string host, std::string port)
      : ObfsConn(std::move(inner)), host_(std::move(host)), port_(std::move(port)) {}

  // The answer's head is gathered over as many reads as it takes, up to kMaxHead bytes; a
  // stream that ends inside it is an unexpected end, not a clean one.
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;

  bool ReaderReplaceable() override { return !first_response_ && leftover_.Empty(); }
  bool ReaderPossiblyReplaceable() override { return !ReaderReplaceable(); }
  bool WriterReplaceable() override { return !first_request_; }
  bool WriterPossiblyReplaceable() override { return first_request_; }

 private:
  std::string host_;
  std::string port_;
  // First data that came behind the answer's head and is not delivered yet.
  Leftover leftover_;
  // The answer's head gathered so far.
  std::string head_;
  bool first_request_ = true;
  bool first_response_ = true;
};

conn::ConnPtr NewHTTPObfs(conn::ConnPtr c, std::string host, std::string port);

}  // namespace tarsel::transport::simple_obfs
