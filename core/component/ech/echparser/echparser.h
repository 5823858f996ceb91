#pragma once
// Reading the ECHConfigList structure (draft-ietf-tls-esni): the DNS resolver takes public names
// from it, and the ECH client its keys and suites.
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::component::ech::echparser {

inline constexpr uint16_t kECHVersion = 0xfe0d;

struct ECHCipher {
  uint16_t KDFID = 0;
  uint16_t AEADID = 0;
};

struct ECHExtension {
  uint16_t Type = 0;
  std::vector<uint8_t> Data;
};

struct ECHConfig {
  std::vector<uint8_t> raw;  // version, length and contents
  uint16_t Version = 0;
  uint16_t Length = 0;
  uint8_t ConfigID = 0;
  uint16_t KemID = 0;
  std::vector<uint8_t> PublicKey;
  std::vector<ECHCipher> SymmetricCipherSuite;
  uint8_t MaxNameLength = 0;
  std::vector<uint8_t> PublicName;
  std::vector<ECHExtension> Extensions;

  const std::vector<uint8_t>& Raw() const { return raw; }
};

// "tls: malformed ECHConfig, invalid <field> field", or "tls: malformed ECHConfig" without one.
Error EchConfigErr(const std::string& field = "");

// The entries of version 0xfe0d in input order (others are skipped).
Result<std::vector<ECHConfig>> ParseECHConfigList(std::span<const uint8_t> data);
// One entry at the start of `data`: (skipped for another version, the entry). Its declared
// length bounds `raw`; the fields are read in order from what follows the header.
Result<std::pair<bool, ECHConfig>> ParseECHConfig(std::span<const uint8_t> data);

}  // namespace tarsel::component::ech::echparser
