#pragma once
// The server side of REALITY: recognising the token a REALITY client sealed into its
// ClientHello, and the per-connection certificate that proves the shared key back to it.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/errors/result.h"
#include "component/tls/server/client_hello.h"
#include "component/tls/server/conn.h"

namespace tarsel::component::tls::server {

struct RealityServerConfig {
  std::array<uint8_t, 32> PrivateKey{};  // X25519
  std::vector<std::array<uint8_t, 8>> ShortIds;
  // The largest accepted difference between the client's clock and ours; zero: no check.
  std::chrono::microseconds MaxTimeDiff{0};
  // Our clock; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> Now;
};

// What a recognised client sent.
struct RealityClient {
  std::array<uint8_t, 3> Version{};  // bytes 0-2 of the token
  uint64_t UnixTime = 0;             // bytes 3-7
  std::array<uint8_t, 8> ShortID{};
  Bytes AuthKey;
};

// The client behind a ClientHello `message` (parsed as `hello`), or nullopt when the session id
// does not open under the derived key, or its time or short id is not accepted.
std::optional<RealityClient> OpenRealityToken(const ClientHelloInfo& hello, const Bytes& message,
                                              const RealityServerConfig& config);

// A fresh Ed25519 certificate whose signature field carries the proof for `auth_key`.
Result<Credential> RealityCredential(std::span<const uint8_t> auth_key);

}  // namespace tarsel::component::tls::server
