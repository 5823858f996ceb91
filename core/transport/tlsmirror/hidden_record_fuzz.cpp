// Opens arbitrary fragments as hidden records (the first byte picks explicit nonce and padding):
// with a fixed session key almost every input is a foreign record, so half of the inputs are
// first sealed with the right key to reach the padding trailer and the payload checks.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "transport/tlsmirror/hidden_record.h"
#include "transport/tlsmirror/keys.h"

namespace tlm = tarsel::transport::tlsmirror;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t explicit_nonce = (data[0] & 1) ? tlm::kExplicitNonceSize : 0;
  const bool padding = data[0] & 2;
  const bool seal_first = data[0] & 4;
  const std::span<const uint8_t> body(data + 1, size - 1);

  static const std::array<uint8_t, 32> primary{1}, client{2}, server{3};
  static const auto key = *tlm::DeriveEncryptionKey(primary, tlm::kClientToServer, client, server);
  auto decryptor = *tlm::Decryptor::New(key.key, key.nonce_mask);
  std::vector<uint8_t> fragment(body.begin(), body.end());
  if (seal_first) {
    // Seal the raw bytes as a plaintext so the opener sees arbitrary trailers.
    auto encryptor = *tlm::Encryptor::New(key.key, key.nonce_mask);
    fragment.assign(explicit_nonce, 0);
    encryptor.Seal(fragment, body.first(std::min(body.size(), tlm::kMaxFragment)));
  }
  std::vector<uint8_t> payload;
  const auto opened =
      tlm::OpenHiddenFragment(decryptor, explicit_nonce, padding, fragment, payload);
  if (seal_first && opened == tlm::HiddenOpen::kNotHidden) std::abort();
  if (opened == tlm::HiddenOpen::kPayload && payload.size() > fragment.size()) std::abort();
  return 0;
}
