#pragma once
// One request as the client builds it before an HTTP transport sends it, and the small URL
// helpers both sides share (query texts, cookies).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/http2/fields.h"
#include "transport/xhttp/header.h"

namespace tarsel::transport::xhttp {

struct Request {
  std::string method = "GET";
  std::string scheme = "https";
  // URL host and Host field.
  std::string host;
  std::string path = "/";
  // The query text without "?".
  std::string raw_query;
  Header header;
  // A body: streamed (content_length -1) or the bytes of `body`.
  bool has_body = false;
  int64_t content_length = -1;
  std::string body;

  // "https://host/path?query"
  std::string URLString() const;
  // The path and query as the request target.
  std::string Target() const;
  // Appends name=value to the "Cookie" field.
  void AddCookie(const std::string& name, const std::string& value);
};

// Query texts: parameters in order; "+" and %XX decoded. Pairs with a bad escape are dropped.
using QueryValues = std::vector<std::pair<std::string, std::string>>;
QueryValues ParseQuery(std::string_view raw);
// Parameters sorted by key and escaped.
std::string EncodeQuery(QueryValues values);
// Replaces every value of `key` by `value`.
void SetQueryValue(QueryValues& values, const std::string& key, const std::string& value);
// The first value of `key`; empty when absent.
std::string QueryGet(const QueryValues& values, const std::string& key);
// %XX decoding of a path; nullopt for a bad escape.
std::optional<std::string> UnescapePath(std::string_view path);

// The first cookie named `name` in the request's "cookie" fields.
std::optional<std::string> RequestCookie(const component::http2::Fields& fields,
                                         const std::string& name);

}  // namespace tarsel::transport::xhttp
