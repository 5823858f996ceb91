#pragma once
// HKDF (RFC 5869) and TLS 1.3's HKDF-Expand-Label, from which every QUIC packet key comes.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarsel::component::quic_wire {

enum class Hash { kSha256, kSha384 };

size_t HashLength(Hash hash);
std::vector<uint8_t> HkdfExtract(Hash hash, std::span<const uint8_t> salt,
                                 std::span<const uint8_t> ikm);
// Expands with the label "tls13 " + `label` and an empty context.
std::vector<uint8_t> HkdfExpandLabel(Hash hash, std::span<const uint8_t> secret,
                                     std::string_view label, size_t length);

}  // namespace tarsel::component::quic_wire
