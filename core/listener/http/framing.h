#pragma once
// Request framing checks: a request whose body length another server could read differently
// (RFC 9112 section 6) is refused rather than passed on, since the bytes we take for its body
// could be taken for a second request behind us (request smuggling).
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>

namespace tarsel::listener::http {

namespace beast_http = boost::beast::http;

enum class Framing {
  kSound,           // the body length is clear: no body, one Content-Length, or chunked last
  kBadRequest,      // answered 400, and the connection ends
  kNotImplemented,  // a transfer coding other than chunked: answered 501, the connection ends
};

// Checks "Transfer-Encoding" against the rest of a parsed request head. The parser has already
// checked "Content-Length" (equal repeated values are one length) and unfolded obs-folds into
// spaces.
Framing CheckRequestFraming(const beast_http::request_header<>& req);

// True for a parser refusal of the body length: a bad or conflicting "Content-Length", or a
// "Transfer-Encoding" beside a length or repeated after chunked.
bool IsFramingError(const boost::system::error_code& ec);

}  // namespace tarsel::listener::http
