#pragma once

#include <QString>
#include <nlohmann/json.hpp>  // the result holds a JSON value
#include <optional>

namespace nerovik::panel {

// The outcome of checking a bootstrap document: the configuration object, or none with the
// reason ("invalid NV_CONFIG_PUBKEY", "unsigned", "malformed signature fields", "bad signature",
// "payload is not JSON", "payload is not an object").
struct SignedConfigResult {
  std::optional<nlohmann::ordered_json> payload;
  QString reason;
};

// With the build's verification key: the configuration is the signed "sig_payload" (base64 of
// its UTF-8 JSON), and only when "sig" is a valid Ed25519 signature of exactly those bytes.
// Without a key nothing verifies ("invalid NV_CONFIG_PUBKEY"): nothing is used unverified.
SignedConfigResult verifySignedConfig(const nlohmann::ordered_json& document);

// The same with an explicit key text (base64).
SignedConfigResult verifySignedConfig(const nlohmann::ordered_json& document,
                                      const QString& keyText);

}  // namespace nerovik::panel
