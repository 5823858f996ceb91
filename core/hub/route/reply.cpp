#include "hub/route/reply.h"

#include <charconv>
#include <optional>
#include <sstream>

#include "common/jsontext/writer.h"
#include "common/net/conn/errors.h"

namespace tarsel::hub::route {

HTTPError newError(std::string message) {
  return HTTPError{std::move(message)};
}

const HTTPError ErrBadRequest = newError("Body invalid");
const HTTPError ErrUnauthorized = newError("Unauthorized");
const HTTPError ErrNotFound = newError("Resource not found");
const HTTPError ErrRequestTimeout = newError("Timeout");
const HTTPError ErrForbidden = newError("Forbidden");

const Error ErrBodyTooLarge = Error::New("request body too large");

namespace {

std::string EscapeForHTML(const std::string& json) {
  return common::jsontext::EscapeHTML(json) + '\n';
}

}  // namespace

std::string EncodeJSON(const nlohmann::json& value) {
  return EscapeForHTML(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string EncodeJSON(const nlohmann::ordered_json& value) {
  return EscapeForHTML(
      value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

namespace {

Task<void> Send(ResponseWriter& w, int status, std::string_view type, std::string_view body) {
  w.Header().emplace_back("Content-Type", std::string(type));
  w.Header().emplace_back("Content-Length", std::to_string(body.size()));
  if (Error err = co_await w.WriteHeader(status)) co_return;
  if (!body.empty()) co_await w.Write({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
}

}  // namespace

Task<void> RenderJSON(ResponseWriter& w, int status, const nlohmann::json& value) {
  co_await Send(w, status, "application/json", EncodeJSON(value));
}

Task<void> RenderJSONText(ResponseWriter& w, int status, std::string text) {
  co_await Send(w, status, "application/json", text);
}

Task<void> RenderError(ResponseWriter& w, int status, const HTTPError& err) {
  const nlohmann::json body = {{"message", err.Message}};
  co_await RenderJSON(w, status, body);
}

Task<void> RenderPlain(ResponseWriter& w, int status, std::string_view text) {
  co_await Send(w, status, "text/plain; charset=utf-8", text);
}

Task<void> RenderNoContent(ResponseWriter& w) {
  co_await w.WriteHeader(204);
}

namespace {

// The declared Content-Length: none when absent or not a number (the server refused such a
// request already), SIZE_MAX when it does not fit.
std::optional<size_t> DeclaredLength(const Request& r) {
  const std::string declared = r.Header("Content-Length");
  size_t length = 0;
  const auto [end, ec] =
      std::from_chars(declared.data(), declared.data() + declared.size(), length);
  if (ec == std::errc::result_out_of_range) return SIZE_MAX;
  if (ec != std::errc() || end != declared.data() + declared.size()) return std::nullopt;
  return length;
}

}  // namespace

Task<Result<std::string>> ReadBody(Request& r, size_t limit) {
  std::string out;
  if (!r.raw.body) co_return out;
  if (const std::optional<size_t> declared = DeclaredLength(r)) {
    if (*declared > limit) co_return ErrBodyTooLarge;
    out.reserve(*declared);  // one buffer of the right size rather than a doubling series
  }
  uint8_t chunk[16384];
  for (;;) {
    auto got = co_await r.raw.body->Read(chunk);
    if (got.n > limit - out.size()) co_return ErrBodyTooLarge;
    out.append(reinterpret_cast<const char*>(chunk), got.n);
    if (Is(got.err, common::net::conn::kEOF)) break;
    if (got.err) co_return got.err;
  }
  co_return out;
}

Task<void> RenderBodyError(ResponseWriter& w, const Error& err, const HTTPError& otherwise) {
  if (Is(err, ErrBodyTooLarge)) {
    co_await RenderError(w, 413, newError(err.text()));
    co_return;
  }
  co_await RenderError(w, 400, otherwise);
}

Task<Result<nlohmann::json>> DecodeJSONBody(Request& r) {
  Result<std::string> body = co_await ReadBody(r);
  if (!body.ok()) co_return body.error();
  // The first JSON value counts; what follows it is ignored, as a stream decoder reads it.
  std::istringstream in(*body);
  nlohmann::json value;
  try {
    in >> value;
  } catch (const nlohmann::json::exception& e) {
    co_return Errorf("%s", std::string(e.what()));
  }
  co_return value;
}

Task<std::optional<nlohmann::json>> DecodeJSONObjectBody(Request& r, ResponseWriter& w) {
  Result<nlohmann::json> body = co_await DecodeJSONBody(r);
  if (!body.ok()) {
    co_await RenderBodyError(w, body.error());
    co_return std::nullopt;
  }
  if (!body->is_object()) {
    co_await RenderError(w, 400, ErrBadRequest);
    co_return std::nullopt;
  }
  co_return std::move(*body);
}

}  // namespace tarsel::hub::route
