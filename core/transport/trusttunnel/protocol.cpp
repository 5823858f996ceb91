/*
 * Converts IP addresses to and from their 16-byte wire form, and a user and password to and from
 * an HTTP Basic value. The functions share no state. Malformed credentials give an empty optional,
 * while address decoding has no failure result and takes any 16 bytes.
 */
#include "transport/trusttunnel/protocol.h"

#include <algorithm>
#include <cstring>

#include "common/convert/base64.h"

namespace tarsel::transport::trusttunnel {

namespace ip = boost::asio::ip;

Address16 EncodeAddress16(const ip::address& address) {
  Address16 out{};
  if (address.is_v4()) {
    const auto v4 = address.to_v4().to_bytes();
    std::memcpy(out.data() + 12, v4.data(), 4);
  } else {
    out = address.to_v6().to_bytes();
  }
  return out;
}

ip::address DecodeAddress16(const uint8_t* bytes) {
  const bool zero_prefix = std::all_of(bytes, bytes + 12, [](uint8_t b) { return b == 0; });
  const bool loopback_tail = bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 1;
  if (zero_prefix && !loopback_tail) {
    ip::address_v4::bytes_type v4;
    std::memcpy(v4.data(), bytes + 12, 4);
    return ip::address_v4(v4);
  }
  ip::address_v6::bytes_type v6;
  std::memcpy(v6.data(), bytes, 16);
  return ip::address_v6(v6);
}

std::string BasicAuthValue(std::string_view user, std::string_view password) {
  std::string plain;
  plain.reserve(user.size() + 1 + password.size());
  plain.append(user).append(":").append(password);
  return "Basic " + common::convert::EncodeBase64(common::convert::kStdEncoding, plain);
}

std::optional<BasicCredentials> ParseBasicAuth(std::string_view value) {
  constexpr std::string_view kPrefix = "Basic ";
  if (value.size() < kPrefix.size()) return std::nullopt;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    // The casts are needed because tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(value[i])) !=
        std::tolower(static_cast<unsigned char>(kPrefix[i])))
      return std::nullopt;
  }
  auto decoded =
      common::convert::DecodeBase64(common::convert::kStdEncoding, value.substr(kPrefix.size()));
  if (!decoded) return std::nullopt;
  // A colon at position 0 is accepted: ":" yields an empty user and an empty password. Only a
  // missing colon is refused.
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace tarsel::transport::trusttunnel
