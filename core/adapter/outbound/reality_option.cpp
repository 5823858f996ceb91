#include "adapter/outbound/reality_option.h"

#include <openssl/evp.h>

#include <memory>

#include "common/utils/base64.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;
using common::structure::FieldTable;

const FieldTable& RealityOptions::StructureFields() {
  static const FieldTable t = {
      Field("PublicKey", &RealityOptions::PublicKey, R"(proxy:"public-key")"),
      Field("ShortID", &RealityOptions::ShortID, R"(proxy:"short-id,omitempty")"),
      Field("SupportX25519MLKEM768", &RealityOptions::SupportX25519MLKEM768,
            R"(proxy:"support-x25519mlkem768,omitempty")"),
  };
  return t;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::optional<component::tls::RealityConfig>> RealityOptions::Parse() const {
  if (PublicKey.empty()) return std::optional<component::tls::RealityConfig>{};
  component::tls::RealityConfig config;
  auto key = common::utils::DecodeRawURLBase64(PublicKey);
  if (!key || key->size() != config.PublicKey.size())
    return Error::New("invalid REALITY public key");
  // X25519 takes any 32 bytes; the check stays for the day another curve comes in.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, key->data(), key->size()),
      EVP_PKEY_free);
  if (!pkey)
    return Errorf("fail to create REALITY public key: %w", Error::New("invalid public key"));
  std::copy(key->begin(), key->end(), config.PublicKey.begin());

  // The two texts differ in the case of "id"; stored configurations and users match on both.
  if (ShortID.size() >= 2 * config.ShortID.size() + 2)
    return Error::New("invalid REALITY short id");
  if (ShortID.size() % 2 != 0) return Error::New("invalid REALITY short ID");
  for (size_t i = 0; i < ShortID.size(); i += 2) {
    const int hi = HexDigit(ShortID[i]);
    const int lo = HexDigit(ShortID[i + 1]);
    if (hi < 0 || lo < 0) return Error::New("invalid REALITY short ID");
    config.ShortID[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  config.SupportX25519MLKEM768 = SupportX25519MLKEM768;
  return std::optional<component::tls::RealityConfig>(config);
}

}  // namespace tarsel::adapter::outbound
