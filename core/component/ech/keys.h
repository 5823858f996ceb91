#pragma once
// The server's ECH keys: a PEM block "ECH KEYS" holding entries of a private key and the
// ECHConfig it belongs to.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::ech {

struct EncryptedClientHelloKey {
  std::vector<uint8_t> Config;      // the ECHConfig: version, length and contents
  std::vector<uint8_t> PrivateKey;  // its HPKE private key
  bool SendAsRetry = false;
};

// The binary key list: entries of a 2-byte length and private key, then a 2-byte length and
// config, until the input is used up. The configs are not checked here.
Result<std::vector<EncryptedClientHelloKey>> UnmarshalECHKeys(std::span<const uint8_t> raw);

// The keys of a PEM text whose first block is "ECH KEYS" and is followed by nothing.
Result<std::vector<EncryptedClientHelloKey>> LoadECHKeyPEM(std::string_view pem);

}  // namespace tarsel::component::ech
