#pragma once
// What a REALITY client needs to know of its server, built from an outbound's "reality-opts".
#include <array>
#include <cstdint>

namespace tarsel::component::tls {

struct RealityConfig {
  std::array<uint8_t, 32> PublicKey{};  // the server's X25519 public key
  std::array<uint8_t, 8> ShortID{};     // shorter ids are zero-padded
  // Keep the X25519MLKEM768 share in the ClientHello; off removes it.
  bool SupportX25519MLKEM768 = false;
};

}  // namespace tarsel::component::tls
