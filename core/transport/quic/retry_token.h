#pragma once
// The token a server puts in its Retry: the client's first Destination Connection ID and the
// time, authenticated with a key of the server's for the client's address, so that a client
// that returns it within the limit has proven it receives at that address.
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarsel::transport::quic {

class RetryTokens {
 public:
  RetryTokens();  // a fresh random key

  std::vector<uint8_t> Make(std::span<const uint8_t> original_dcid, const std::string& address,
                            std::chrono::system_clock::time_point now) const;
  // The original Destination Connection ID of a valid token for `address` not older than the
  // limit; nothing for any other.
  std::optional<std::vector<uint8_t>> Open(std::span<const uint8_t> token,
                                           const std::string& address,
                                           std::chrono::system_clock::time_point now) const;

 private:
  std::vector<uint8_t> Tag(std::span<const uint8_t> body, const std::string& address) const;
  std::array<uint8_t, 32> key_{};
};

}  // namespace tarsel::transport::quic
