#pragma once
// One request as the controller's handlers see it: the server's request plus the parts the
// router took from its target (path, query, route parameters).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors/result.h"
#include "component/http2/handler.h"

namespace tarsel::hub::route {

using common::net::conn::Task;
using component::http2::ResponseWriter;

struct Request {
  explicit Request(component::http2::ServerRequest& r) : raw(r) {}

  component::http2::ServerRequest& raw;
  // The target's path, still percent-encoded, and its query.
  std::string path;
  std::string raw_query;
  // Route parameters as they arrived (still percent-encoded).
  std::map<std::string, std::string> params;
  // The server forgets a connection a handler took over (set by the server; may be empty).
  std::function<void()> released;

  std::string Header(std::string_view name) const {
    return component::http2::GetField(raw.fields, name);
  }
  bool HasHeader(std::string_view name) const;
  // The first value of a query parameter, decoded; absent when the query lacks it.
  std::optional<std::string> QueryValue(std::string_view name) const;
  // As QueryValue, empty when absent.
  std::string Query(std::string_view name) const { return QueryValue(name).value_or(""); }
  std::string Param(const std::string& name) const;
};

using Handler = std::function<Task<void>(Request&, ResponseWriter&)>;

// Splits a request target into its path and query.
void SplitTarget(std::string_view target, std::string& path, std::string& query);
// Percent-decodes a path segment ("+" stays "+").
Result<std::string> PathUnescape(std::string_view text);
// Percent-decodes a query component ("+" becomes a blank).
Result<std::string> QueryUnescape(std::string_view text);
// The route parameter decoded as a path segment, or as it arrived when it does not decode.
std::string getEscapeParam(const Request& r, const std::string& name);

}  // namespace tarsel::hub::route
