/*
 * Computes and checks the tag at the end of a Retry packet. Checking recomputes the tag over the
 * packet without its last 16 bytes, so both directions share one construction.
 */
#include "transport/quic/retry_integrity.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <vector>

#include "common/crypto/aead.h"

namespace tarsel::transport::quic {

std::array<uint8_t, kRetryTagLength> RetryIntegrityTag(const VersionConstants& version,
                                                       std::span<const uint8_t> original_dcid,
                                                       std::span<const uint8_t> retry_without_tag) {
  // The pseudo-packet: the original DCID with its length byte, then the Retry packet.
  std::vector<uint8_t> pseudo;
  pseudo.reserve(1 + original_dcid.size() + retry_without_tag.size());
  // The original ID is not a field of the Retry itself; putting it in front here ties the tag to
  // the Initial that the Retry answers.
  pseudo.push_back(static_cast<uint8_t>(original_dcid.size()));
  pseudo.insert(pseudo.end(), original_dcid.begin(), original_dcid.end());
  pseudo.insert(pseudo.end(), retry_without_tag.begin(), retry_without_tag.end());
  auto aead = common::crypto::NewAesGcm(version.retry_key);
  if (!aead) std::abort();  // a fixed 16-byte key cannot be refused
  // The plaintext is empty, so Seal's output is the tag alone and fills this array exactly.
  std::array<uint8_t, kRetryTagLength> tag{};
  (*aead)->Seal(tag.data(), version.retry_nonce, {}, pseudo);
  return tag;
}

bool RetryIntegrityValid(const VersionConstants& version, std::span<const uint8_t> original_dcid,
                         std::span<const uint8_t> retry_packet) {
  // Without this test the subtraction below would wrap for a packet shorter than a tag.
  if (retry_packet.size() < kRetryTagLength) return false;
  const auto body = retry_packet.first(retry_packet.size() - kRetryTagLength);
  const auto expected = RetryIntegrityTag(version, original_dcid, body);
  return CRYPTO_memcmp(expected.data(), retry_packet.data() + body.size(), kRetryTagLength) == 0;
}

}  // namespace tarsel::transport::quic
