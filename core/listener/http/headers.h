#pragma once
// Header rewriting of the HTTP proxy: what a proxy must not pass on, and the host form it sends.
#include <boost/beast/http/message.hpp>
#include <string>
#include <string_view>

namespace tarsel::listener::http {

namespace beast_http = boost::beast::http;

// Deletes "Proxy-Connection", "Proxy-Authenticate" and "Proxy-Authorization".
void RemoveProxyHeaders(beast_http::fields& h);
// RemoveProxyHeaders, then the hop-by-hop headers and every header the "Connection" value
// names. The caller recomputes the message framing afterwards.
void RemoveHopByHopHeaders(beast_http::fields& h);
// "example.com:80" -> "example.com", "[::1]:80" -> "[::1]"; any other port stays.
std::string RemoveExtraHTTPHostPort(std::string_view host);
// True when a "Connection" value lists "Upgrade".
bool IsUpgradeRequest(const beast_http::fields& h);
// The start line and the header fields as they go on the wire (ending with the empty line),
// appended to `out`. A response without a reason text gets the standard one of its code.
void AppendHead(std::string& out, const beast_http::request_header<>& h);
void AppendHead(std::string& out, const beast_http::response_header<>& h);
// The credential after "Basic " (any case) of the first "Proxy-Authorization", or empty.
std::string ParseBasicProxyAuthorization(const beast_http::fields& h);

}  // namespace tarsel::listener::http
