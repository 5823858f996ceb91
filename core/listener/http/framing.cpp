#include "listener/http/framing.h"

#include <boost/algorithm/string/predicate.hpp>
#include <string_view>

#include "component/http/trim_ows.h"

namespace tarsel::listener::http {
namespace {

using component::http::TrimOws;

bool IsTokenChar(char ch) {
  if (std::isalnum(static_cast<unsigned char>(ch))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    if (!IsTokenChar(ch)) return false;
  }
  return true;
}

}  // namespace

Framing CheckRequestFraming(const beast_http::request_header<>& req) {
  auto [first, last] = req.equal_range(beast_http::field::transfer_encoding);
  if (first == last) return Framing::kSound;
  // An HTTP/1.0 peer does not know chunked, and a length beside a coding is read one way by
  // some servers and the other way by others.
  if (req.version() < 11) return Framing::kBadRequest;
  if (req.find(beast_http::field::content_length) != req.end()) return Framing::kBadRequest;

  // The codings of every field in order, as one list; empty list elements are ignored.
  bool chunked_seen = false;  // the last coding so far is chunked
  bool any = false;
  bool other = false;
  for (auto it = first; it != last; ++it) {
    std::string_view value = it->value();
    while (true) {
      size_t comma = value.find(',');
      std::string_view element = TrimOws(value.substr(0, comma));
      if (!element.empty()) {
        // A coding with parameters is not plain chunked, and is no coding we apply.
        std::string_view name = TrimOws(element.substr(0, element.find(';')));
        if (!IsToken(name)) return Framing::kBadRequest;
        if (chunked_seen) return Framing::kBadRequest;  // nothing may follow chunked
        any = true;
        if (boost::algorithm::iequals(name, "chunked") && name.size() == element.size()) {
          chunked_seen = true;
        } else {
          other = true;
        }
      }
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  if (!any || !chunked_seen) return Framing::kBadRequest;
  return other ? Framing::kNotImplemented : Framing::kSound;
}

bool IsFramingError(const boost::system::error_code& ec) {
  return ec == beast_http::error::bad_content_length ||
         ec == beast_http::error::multiple_content_length ||
         ec == beast_http::error::bad_transfer_encoding;
}

}  // namespace tarsel::listener::http
