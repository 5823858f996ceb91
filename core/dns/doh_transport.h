#pragma once
// What a DNS-over-HTTPS upstream needs of the HTTP layer below it: one GET at a time, and
// closing every connection. HTTP/1.1 and HTTP/2 (dohHttpClient) and HTTP/3 (dohHttp3Client)
// implement it.
#include <memory>
#include <optional>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "context/cancel/context.h"

namespace tarsel::dns {

// What one GET brought back.
struct dohResponse {
  int status = 0;
  std::string body;
};

class dohTransport {
 public:
  // A DNS message never exceeds this; a longer body is not an answer.
  static constexpr size_t kMaxBody = 65535;

  virtual ~dohTransport() = default;
  // GET of `url` (the upstream URL with its query replaced) under the request time-out; a
  // request that runs out of time fails with an error that wraps the context's deadline
  // error. Only the body of a 200 answer is read. Errors do not repeat the URL.
  // `caller` ends the request early when the caller gives up.
  virtual common::net::conn::Task<Result<dohResponse>> Get(std::shared_ptr<const std::string> url,
                                                           context::cancel::ContextPtr caller) = 0;
  // The GET of a packed query (`dns`, in URL-safe base64 without padding) straight on a
  // connection already open, under the request time-out; the awaiting caller's cancellation
  // ends it. Nullopt when no open connection can take it now: the caller then uses Get.
  virtual common::net::conn::Task<std::optional<Result<dohResponse>>> GetOnOpenConnection(
      std::shared_ptr<const std::string> dns) {
    (void)dns;
    co_return std::nullopt;
  }
  // Ends every connection, busy ones included; requests on them fail.
  virtual void Close() = 0;
};

}  // namespace tarsel::dns
