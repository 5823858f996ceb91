/*
 * Performs a blocking GET over Boost.Beast with a new connection for every hop. HttpGet loops:
 * ParseTarget splits the URL, FetchOnce resolves, connects and, for https, does the TLS handshake,
 * and Exchange sends the request and reads the answer. A redirect feeds its Location back into the
 * loop; any other answer is returned whatever its status. No state outlives a call.
 */
#include "component/updater/http_download.h"

#include <cctype>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "common/strfmt/sprintf.h"

namespace tarsel::component::updater {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Counts redirects, not requests: the loop in HttpGet runs for hops 0 to 10, so up to 11 requests
// are sent.
constexpr int kMaxRedirects = 10;
// The largest body accepted; geodata files are tens of megabytes.
constexpr uint64_t kMaxBody = 512ull * 1024 * 1024;

// `host` carries no IPv6 brackets, `port` stays text as the resolver takes it, and `path` includes
// the query but not the fragment.
struct Target {
  bool tls = false;
  std::string host, port, path;
};

// Debian's Boost 1.81 ships Boost.URL only as sources, so the few parts needed are read here.
Result<Target> ParseTarget(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return Error::New(Sprintf("invalid URL %q", url));
  Target t;
  std::string scheme = url.substr(0, scheme_end);
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "https") {
    t.tls = true;
  } else if (scheme != "http") {
    return Error::New(Sprintf("unsupported protocol scheme %q", scheme));
  }
  const size_t authority_start = scheme_end + 3;
  const size_t path_start = url.find_first_of("/?#", authority_start);
  std::string authority = url.substr(authority_start, path_start - authority_start);
  // User information is dropped, not sent. It has to go before the port is split off, or
  // "user:pw@h" would be cut at the wrong colon.
  if (const size_t at = authority.rfind('@'); at != std::string::npos) {
    authority = authority.substr(at + 1);
  }
  t.port = t.tls ? "443" : "80";
  // Brackets are handled first because an IPv6 address has colons of its own: "[::1]:8080" gives
  // host "::1" and port "8080".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return Error::New(Sprintf("invalid URL %q", url));
    t.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') {
      t.port = authority.substr(close + 2);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
    t.host = authority.substr(0, colon);
    t.port = authority.substr(colon + 1);
  } else {
    t.host = authority;
  }
  if (t.host.empty() || t.port.empty()) return Error::New(Sprintf("invalid URL %q", url));
  t.path = path_start == std::string::npos ? "/" : url.substr(path_start);
  if (const size_t hash = t.path.find('#'); hash != std::string::npos) t.path.resize(hash);
  // The request line needs a leading slash: "?x=1" becomes "/?x=1", and a lone "#top", empty once
  // its fragment is cut, becomes "/".
  if (t.path.empty() || t.path.front() != '/') t.path.insert(0, "/");
  return t;
}

// Works on the plain or the TLS stream; `tcp` is the connection beneath it, which carries the
// expiry. For http both arguments are the same object.
template <class Stream>
Result<http::response<http::string_body>> Exchange(Stream& stream, const Target& t,
                                                   beast::tcp_stream& tcp,
                                                   std::chrono::seconds timeout) {
  http::request<http::empty_body> request(http::verb::get, t.path, 11);
  request.set(http::field::host, t.host);
  request.set(http::field::user_agent, "tarsel");
  beast::error_code ec;
  tcp.expires_after(timeout);
  http::write(stream, request, ec);
  if (ec) return Error::New(ec.message());
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Has to be set before the read; Beast's default limit for a response body is 8 MiB, too small
  // for geodata files.
  parser.body_limit(kMaxBody);
  http::read(stream, buffer, parser, ec);
  if (ec) return Error::New(ec.message());
  return parser.release();
}

Result<http::response<http::string_body>> FetchOnce(const Target& t, std::chrono::seconds timeout) {
  asio::io_context ioc;
  asio::ip::tcp::resolver resolver(ioc);
  beast::error_code ec;
  auto endpoints = resolver.resolve(t.host, t.port, ec);
  if (ec) return Error::New(Sprintf("lookup %s: %s", t.host, ec.message()));
  beast::tcp_stream tcp(ioc);
  tcp.expires_after(timeout);
  // Tries the resolved addresses in turn until one accepts.
  tcp.connect(endpoints, ec);
  if (ec) return Error::New(Sprintf("dial tcp %s:%s: %s", t.host, t.port, ec.message()));
  if (!t.tls) return Exchange(tcp, t, tcp, timeout);

  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths(ec);
  tls.set_verify_mode(asio::ssl::verify_peer);
  // Holds `tcp` by reference, so `tcp` must be declared earlier and outlive it.
  beast::ssl_stream<beast::tcp_stream&> stream(tcp, tls);
  // The server name goes out in the first handshake message, so it is set before handshake(); a
  // server with several sites picks its certificate by it.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), t.host.c_str())) {
    return Error::New("tls: cannot set server name");
  }
  // verify_peer covers the chain only; without this callback a valid certificate issued for
  // another host would pass.
  stream.set_verify_callback(asio::ssl::host_name_verification(t.host));
  stream.handshake(asio::ssl::stream_base::client, ec);
  if (ec) return Error::New(Sprintf("tls handshake with %s: %s", t.host, ec.message()));
  return Exchange(stream, t, tcp, timeout);
}

}  // namespace

Result<HttpResponse> HttpGet(const std::string& url, std::chrono::seconds timeout) {
  std::string next = url;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    Result<Target> target = ParseTarget(next);
    if (!target) return target.error();
    Result<http::response<http::string_body>> response = FetchOnce(*target, timeout);
    if (!response) return response.error();
    const int status = response->result_int();
    // A 3xx answer without a Location, such as 304, is not followed but returned like any other
    // status.
    if (status >= 300 && status < 400 && response->count(http::field::location) > 0) {
      std::string location(response->at(http::field::location));
      if (location.rfind("/", 0) == 0) {
        location = Sprintf("%s://%s:%s%s", target->tls ? "https" : "http", target->host,
                           target->port, location);
      }
      next = location;
      continue;
    }
    HttpResponse out;
    out.Status = status;
    out.StatusLine = Sprintf("%d %s", status, std::string(response->reason()));
    out.Body = std::move(response->body());
    return out;
  }
  return Error::New("stopped after 10 redirects");
}

}  // namespace tarsel::component::updater
