#pragma once
// The controller's reply conventions: JSON followed by a line feed, {"message": text} errors,
// plain text, and 204 for actions without a result.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "hub/route/request.h"

namespace tarsel::hub::route {

// The error body {"message": text}.
struct HTTPError {
  std::string Message;
  const std::string& Error() const { return Message; }
};
HTTPError newError(std::string message);

extern const HTTPError ErrBadRequest;      // "Body invalid"
extern const HTTPError ErrUnauthorized;    // "Unauthorized"
extern const HTTPError ErrNotFound;        // "Resource not found"
extern const HTTPError ErrRequestTimeout;  // "Timeout"
extern const HTTPError ErrForbidden;       // "Forbidden"

// Writes JSON the way a browser may embed it: <, > and & inside strings become \u003c, \u003e
// and \u0026. Objects come out with their keys in ascending byte order.
std::string EncodeJSON(const nlohmann::json& value);
// Keys in the order they were put in.
std::string EncodeJSON(const nlohmann::ordered_json& value);

Task<void> RenderJSON(ResponseWriter& w, int status, const nlohmann::json& value);
// JSON text made elsewhere (already encoded), sent with the JSON headers.
Task<void> RenderJSONText(ResponseWriter& w, int status, std::string text);
Task<void> RenderError(ResponseWriter& w, int status, const HTTPError& err);
Task<void> RenderPlain(ResponseWriter& w, int status, std::string_view text);
Task<void> RenderNoContent(ResponseWriter& w);

// The longest request body read, the bound of one bridge request line: a whole configuration
// fits, and a client cannot make the controller hold gigabytes.
inline constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;

// ReadBody's error for a body longer than its bound.
extern const Error ErrBodyTooLarge;

// Reads the body; an error when it breaks off. A body longer than `limit` is refused with
// ErrBodyTooLarge as soon as its declared length or the bytes read pass the bound, so no more
// than the bound is ever held (the server drops the rest as it arrives).
Task<Result<std::string>> ReadBody(Request& r, size_t limit = kMaxBodyBytes);

// Decodes the body (ReadBody's bound) as a JSON value; an error for a body that is not JSON.
Task<Result<nlohmann::json>> DecodeJSONBody(Request& r);

// Decodes the body as a JSON object; for a body that is not one, answers the request itself
// (RenderBodyError, or 400 for JSON that is no object) and returns nothing.
Task<std::optional<nlohmann::json>> DecodeJSONObjectBody(Request& r, ResponseWriter& w);

// The answer to a body that ReadBody or DecodeJSONBody refused: 413 "request body too large"
// for one beyond the bound, else 400 with `otherwise`.
Task<void> RenderBodyError(ResponseWriter& w, const Error& err,
                           const HTTPError& otherwise = ErrBadRequest);

}  // namespace tarsel::hub::route
