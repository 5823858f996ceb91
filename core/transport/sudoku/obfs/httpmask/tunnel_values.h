#pragma once
// The small values a tunnel request carries: the request target's path and first query
// values, the session token, the upload sequence number, the authorize body a client reads,
// and the base64 lines of poll bodies.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::sudoku::obfs::httpmask {

// A request target split into its unescaped path and the first value of each query key.
struct RequestTarget {
  std::string path;
  std::map<std::string, std::string, std::less<>> query;

  // "" when absent.
  std::string_view Query(std::string_view key) const;
  // True only when the first value is exactly "1".
  bool Flag(std::string_view key) const { return Query(key) == "1"; }
};
// nullopt for a target that is no origin-form request URI ("/" path, valid escapes).
std::optional<RequestTarget> ParseRequestTarget(std::string_view target);

// The path below `root` (see NormalizePathRoot), or nullopt when the path lies outside it.
std::optional<std::string> StripPathRoot(std::string_view root, std::string_view path);

// 16 random bytes as 22 base64url characters; nullopt when the random source fails.
std::optional<std::string> NewSessionToken();

// The "seq" query: a decimal number above 0.
std::optional<uint64_t> ParseUploadSequence(std::string_view text);

// What a client reads from the authorize answer's body.
struct AuthorizeBody {
  std::string token;
  std::string early_base64url;  // the "ed=" line's value, "" when absent
  bool upload_seq = false;      // the "cap=upload-seq" line is present
};
AuthorizeBody ParseAuthorizeBody(std::string_view body);

// A poll upload body: trimmed lines, empty ones skipped, each padded standard base64, joined.
// Fails on the first line that does not decode; nothing is returned then.
Result<std::vector<uint8_t>> DecodePollBody(std::string_view body);
// The body of a poll upload: lines of at most 16384 raw bytes each, each ending in a line feed.
std::string EncodePollBody(std::string_view raw);

}  // namespace tarsel::transport::sudoku::obfs::httpmask
