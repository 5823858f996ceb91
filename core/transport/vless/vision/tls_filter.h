#pragma once
// Watches the first chunks of the inner connection (both directions together) to learn whether
// it is TLS and, from the server's hello, whether it settled TLS 1.3 with a suite whose records
// may cross on the raw stream unchanged.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tarsel::transport::vless::vision {

inline constexpr std::array<uint8_t, 2> kClientHandshakePrefix = {0x16, 0x03};
inline constexpr std::array<uint8_t, 3> kServerHandshakePrefix = {0x16, 0x03, 0x03};
inline constexpr std::array<uint8_t, 3> kApplicationDataPrefix = {0x17, 0x03, 0x03};
// The supported_versions extension of a server hello that chose TLS 1.3.
inline constexpr std::array<uint8_t, 6> kSupportedVersionsTls13 = {0x00, 0x2B, 0x00,
                                                                   0x02, 0x03, 0x04};

// The name of a TLS 1.3 suite, empty for any other code.
std::string Tls13SuiteName(uint16_t code);

class TlsFilter {
 public:
  // Examines one chunk while chunks remain to be examined (8 at first).
  void Filter(std::span<const uint8_t> chunk);

  int packets_to_filter() const { return packets_to_filter_; }
  bool is_tls() const { return is_tls_; }
  bool is_tls12_or_above() const { return is_tls12_or_above_; }
  // TLS 1.3 with a suite other than TLS_AES_128_CCM_8_SHA256: the raw switch is allowed.
  bool enable_xtls() const { return enable_xtls_; }
  uint16_t cipher() const { return cipher_; }
  uint16_t remaining_server_hello() const { return remaining_server_hello_; }

 private:
  int packets_to_filter_ = 8;
  bool is_tls_ = false;
  bool is_tls12_or_above_ = false;
  bool enable_xtls_ = false;
  uint16_t cipher_ = 0;
  uint16_t remaining_server_hello_ = 0;
};

}  // namespace tarsel::transport::vless::vision
