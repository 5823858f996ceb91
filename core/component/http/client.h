#pragma once
// HttpRequest: the engine's own downloads (provider subscriptions, geodata, the core updater).
// An HTTP/1.1 exchange (Beast's message layer) over the engine's streams; connections open
// through the dial of dial.h, which the engine points into the tunnel, so downloads follow the
// routing rules or a named proxy like user traffic.
//
// Safe by construction: at most 10 redirects, credentials (the Authorization field and the
// URL's user information) never follow a redirect to another origin, a redirect from https to
// http is refused, the body is capped (64 MiB unless the caller sets a limit) and a body past
// the cap fails the request, and error texts never show the URL's user information or query.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/ca/tls_config.h"
#include "context/cancel/context.h"

namespace tarsel::component::http {

// Header fields by name; every value of a name is sent.
using Header = std::map<std::string, std::vector<std::string>>;

inline constexpr int64_t kDefaultBodyLimit = 64ll << 20;
inline constexpr int kMaxRedirects = 10;

// Wrapped by the error of a response whose body passes the size limit.
const Error& ErrBodyTooLarge();

struct Response {
  int Status = 0;
  // "404 Not Found"
  std::string StatusLine;
  std::vector<std::pair<std::string, std::string>> Fields;
  // Read only for status 200 to 299.
  std::string Body;

  // The first value of the field (any case of the name); empty when absent.
  std::string Get(std::string_view name) const;
};

struct RequestOptions {
  // The proxy or group the connection goes through; empty lets the routing rules decide.
  // When the tunnel cannot take a connection for a named proxy the request fails; only
  // without one does it dial directly (a download during start-up).
  std::string SpecialProxy;
  // Certificate settings of https connections.
  ca::Option TLS;
  // The TLS server name (and the name the certificate is checked for unless TLS names
  // another); empty: the URL's host.
  std::string ServerName;
  // The most body bytes accepted; 0 or negative: kDefaultBodyLimit.
  int64_t SizeLimit = 0;
  // Overrides how connections are opened (tests); "host:port" to a stream.
  std::function<common::net::conn::Task<Result<common::net::conn::ConnPtr>>(
      context::cancel::ContextPtr, std::string address)>
      Dial;
};

// Sends the request and reads the answer. `ctx` bounds everything, body included; a null
// context never ends. Failures read `<Method> "<redacted url>": <why>`.
common::net::conn::Task<Result<Response>> HttpRequest(context::cancel::ContextPtr ctx,
                                                      std::string url, std::string method,
                                                      Header header, std::string body,
                                                      RequestOptions options = {});

// For answers that go on as long as the server has something to say (event streams): sends
// the request, follows no redirect, and hands the body of a 2xx answer to `on_body` piece by
// piece as it arrives, with no size limit, until it ends, `on_body` returns false or `ctx`
// ends. Returns the answer without its body.
common::net::conn::Task<Result<Response>> HttpStream(context::cancel::ContextPtr ctx,
                                                     std::string url, std::string method,
                                                     Header header, std::string body,
                                                     RequestOptions options,
                                                     std::function<bool(std::string_view)> on_body);

}  // namespace tarsel::component::http
