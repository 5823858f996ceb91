#pragma once
// The fragment of a hidden record: an optional explicit nonce that only copies the look of
// TLS 1.2 AES-GCM records (the receiver skips it), then the sealed plaintext. With transport
// padding on, the plaintext is the payload followed by its 32-bit big-endian length; bytes
// between payload and trailer are allowed and ignored.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/result.h"
#include "transport/tlsmirror/record_cipher.h"

namespace tarsel::transport::tlsmirror {

inline constexpr size_t kMaxFragment = 16384;
inline constexpr size_t kExplicitNonceSize = 8;
inline constexpr size_t kPaddingTrailerSize = 4;

// The largest payload one hidden record carries: 16368, 16364, 16360 or 16356 bytes.
// explicit_nonce_overhead is 0 or kExplicitNonceSize.
Result<size_t> MaxHiddenPayload(size_t explicit_nonce_overhead, bool padding);

// `data` cut in order into payloads of at most `max_payload` bytes (none for no data).
std::vector<std::span<const uint8_t>> CutIntoPayloads(std::span<const uint8_t> data,
                                                      size_t max_payload);

// Appends the 32-bit big-endian length of `plain` to it.
void PackPadding(std::vector<uint8_t>& plain);
// The payload of a padded plaintext; false when the trailer is missing or names more bytes
// than precede it.
bool UnpackPadding(std::span<const uint8_t> plain, std::span<const uint8_t>& payload);

// explicit_nonce_overhead zero bytes (the relay's writer fills them), then the sealed payload.
std::vector<uint8_t> SealHiddenFragment(Encryptor& encryptor, size_t explicit_nonce_overhead,
                                        bool padding, std::span<const uint8_t> payload);

enum class HiddenOpen {
  kNotHidden,  // not ours: the record belongs to the real TLS session and is passed on
  kDropped,    // ours, but its padding trailer is invalid: consumed without a payload
  kPayload,    // ours: `payload` holds its content (possibly empty)
};
HiddenOpen OpenHiddenFragment(Decryptor& decryptor, size_t explicit_nonce_overhead, bool padding,
                              std::span<const uint8_t> fragment, std::vector<uint8_t>& payload);

// The explicit nonce of one direction's hidden records: big-endian, 1 for the first record.
class ExplicitNonceCounter {
 public:
  const std::array<uint8_t, 8>& Next();

 private:
  std::array<uint8_t, 8> value_{};
};

}  // namespace tarsel::transport::tlsmirror
