#include "transport/tlsmirror/hidden_record.h"

#include <algorithm>

namespace tarsel::transport::tlsmirror {

Result<size_t> MaxHiddenPayload(size_t explicit_nonce_overhead, bool padding) {
  const size_t used =
      kRecordTagSize + explicit_nonce_overhead + (padding ? kPaddingTrailerSize : 0);
  if (used >= kMaxFragment) return Error::New("tlsmirror: invalid tls record overhead");
  return kMaxFragment - used;
}

std::vector<std::span<const uint8_t>> CutIntoPayloads(std::span<const uint8_t> data,
                                                      size_t max_payload) {
  std::vector<std::span<const uint8_t>> payloads;
  for (size_t at = 0; at < data.size(); at += max_payload) {
    payloads.push_back(data.subspan(at, std::min(max_payload, data.size() - at)));
  }
  return payloads;
}

void PackPadding(std::vector<uint8_t>& plain) {
  const auto n = static_cast<uint32_t>(plain.size());
  plain.insert(plain.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
}

bool UnpackPadding(std::span<const uint8_t> plain, std::span<const uint8_t>& payload) {
  if (plain.size() < kPaddingTrailerSize) return false;
  const size_t body = plain.size() - kPaddingTrailerSize;
  const uint8_t* t = plain.data() + body;
  const uint32_t length =
      (uint32_t{t[0]} << 24) | (uint32_t{t[1]} << 16) | (uint32_t{t[2]} << 8) | uint32_t{t[3]};
  if (length > body) return false;
  payload = plain.first(length);
  return true;
}

std::vector<uint8_t> SealHiddenFragment(Encryptor& encryptor, size_t explicit_nonce_overhead,
                                        bool padding, std::span<const uint8_t> payload) {
  std::vector<uint8_t> plain(payload.begin(), payload.end());
  if (padding) PackPadding(plain);
  std::vector<uint8_t> fragment(explicit_nonce_overhead, 0);
  fragment.reserve(explicit_nonce_overhead + plain.size() + kRecordTagSize);
  encryptor.Seal(fragment, plain);
  return fragment;
}

HiddenOpen OpenHiddenFragment(Decryptor& decryptor, size_t explicit_nonce_overhead, bool padding,
                              std::span<const uint8_t> fragment, std::vector<uint8_t>& payload) {
  payload.clear();
  if (fragment.size() < explicit_nonce_overhead + 8) return HiddenOpen::kNotHidden;
  std::vector<uint8_t> plain;
  if (decryptor.Open(fragment.subspan(explicit_nonce_overhead), plain)) {
    return HiddenOpen::kNotHidden;
  }
  if (!padding) {
    payload = std::move(plain);
    return HiddenOpen::kPayload;
  }
  std::span<const uint8_t> content;
  if (!UnpackPadding(plain, content)) return HiddenOpen::kDropped;
  payload.assign(content.begin(), content.end());
  return HiddenOpen::kPayload;
}

const std::array<uint8_t, 8>& ExplicitNonceCounter::Next() {
  for (size_t i = value_.size(); i-- > 0;) {
    if (++value_[i] != 0) break;
  }
  return value_;
}

}  // namespace tarsel::transport::tlsmirror
