#pragma once
// The authentication token of a web socket tunnel: 8 bytes of issue time (Unix seconds, big
// endian) and the first 16 bytes of an HMAC-SHA-256 over mode, method, path and that time,
// keyed by SHA-256 of a fixed label and the tunnel key; sent as base64url without padding.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarsel::transport::sudoku::obfs::httpmask {

class TunnelAuth {
 public:
  // No authentication (nullopt) for a key that is empty once trimmed; a skew of zero or less
  // means 60 seconds.
  static std::optional<TunnelAuth> New(std::string_view key, std::chrono::seconds skew);

  // The token for a request of `mode` with `method` on `path` issued at `unix_seconds`.
  std::string Token(std::string_view mode, std::string_view method, std::string_view path,
                    int64_t unix_seconds) const;
  // Checks an "Authorization" value or "auth" query ("Bearer " in any case is dropped)
  // against the request's own method and path at the server's clock.
  bool Verify(std::string_view value, std::string_view mode, std::string_view method,
              std::string_view path, int64_t now_unix_seconds) const;

 private:
  TunnelAuth() = default;
  std::array<uint8_t, 16> Mac(std::string_view mode, std::string_view method, std::string_view path,
                              uint64_t unix_seconds) const;

  std::array<uint8_t, 32> key_{};
  int64_t skew_seconds_ = 60;
};

}  // namespace tarsel::transport::sudoku::obfs::httpmask
