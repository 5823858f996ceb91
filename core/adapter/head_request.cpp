#include "adapter/head_request.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <string_view>

#include <boost/algorithm/string/case_conv.hpp>

#include "common/errors/errors.h"
#include "common/strfmt/sprintf.h"
#include "component/http/message_io.h"

namespace tarsel::adapter {
namespace {

Error BadUrl(const std::string& url, std::string_view why) {
  return Errorf("parse %q: %s", url, std::string(why));
}

constexpr size_t kMaxHeaderBytes = 64 * 1024;

}  // namespace

Result<TestUrl> ParseTestUrl(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return BadUrl(url, "missing protocol scheme");
  TestUrl out;
  out.scheme = boost::algorithm::to_lower_copy(url.substr(0, colon));
  std::string_view rest = std::string_view(url).substr(colon + 3);
  const size_t path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view target = path_at == std::string_view::npos ? "" : rest.substr(path_at);
  if (const size_t hash = target.find('#'); hash != std::string_view::npos) {
    target = target.substr(0, hash);
  }
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return BadUrl(url, "missing ']' in host");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return BadUrl(url, "invalid port after host");
      port = after.substr(1);
    }
  } else {
    const size_t c = authority.rfind(':');
    out.host = std::string(authority.substr(0, c));
    if (c != std::string_view::npos) port = authority.substr(c + 1);
  }
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return BadUrl(url, "invalid port");
  }
  out.port = std::string(port);
  if (out.port.empty()) {
    if (out.scheme == "http") {
      out.port = "80";
    } else if (out.scheme == "https") {
      out.port = "443";
    } else {
      return Errorf("%s scheme not Support", url);
    }
  }
  out.target = target.empty() ? "/" : std::string(target);
  if (out.target.front() == '?') out.target.insert(out.target.begin(), '/');
  return out;
}

Result<constant::Metadata> UrlToMetadata(const std::string& url) {
  auto parsed = ParseTestUrl(url);
  if (!parsed.ok()) return parsed.error();
  const TestUrl& u = parsed.value();
  const std::string address =
      u.host.find(':') != std::string::npos ? "[" + u.host + "]:" + u.port : u.host + ":" + u.port;
  constant::Metadata m;
  if (Error err = m.SetRemoteAddress(address)) return err;
  return m;
}

common::net::conn::Task<Result<int>> HeadExchange(common::net::conn::Conn& conn,
                                                  const TestUrl& url) {
  const bool default_port =
      (url.scheme == "http" && url.port == "80") || (url.scheme == "https" && url.port == "443");
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (!default_port) host += ":" + url.port;
  const std::string request =
      "HEAD " + url.target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: tarsel\r\n\r\n";
  auto written = co_await conn.Write(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
  if (written.err) co_return written.err;

  // The caller keeps the stream; the reader only borrows it for this answer.
  component::http::MessageReader in(
      common::net::conn::ConnPtr(common::net::conn::ConnPtr{}, &conn));
  component::http::ResponseParser parser;
  parser.header_limit(kMaxHeaderBytes);
  parser.skip(true);  // the answer to HEAD has no body, whatever its length says
  if (Error err = co_await in.ReadHeader(parser)) {
    const auto& refused = in.ParseError();
    if (!refused) co_return err;
    if (refused == boost::beast::http::error::header_limit)
      co_return Error::New("net/http: response header too large");
    if (refused == boost::beast::http::error::bad_status)
      co_return Error::New("malformed HTTP status code");
    co_return Error::New("malformed HTTP response");
  }
  co_return static_cast<int>(parser.get().result_int());
}

}  // namespace tarsel::adapter
