#pragma once
// The TLS keys of a server under one set of names ("certificate", "private-key",
// "client-auth-type", "client-auth-cert", "ech-key"): the settings of the TLS servers and the
// "listeners" entries that start them hold them alike, so that one is copied into the other
// whole.
#include <string>

#include <nlohmann/json.hpp>

namespace tarsel::listener::config {

struct TlsKeys {
  std::string Certificate;     // "certificate": PEM text or a path
  std::string PrivateKey;      // "private-key"
  std::string ClientAuthType;  // "client-auth-type"
  std::string ClientAuthCert;  // "client-auth-cert": PEM text or a path
  std::string EchKey;          // "ech-key"
  friend bool operator==(const TlsKeys&, const TlsKeys&) = default;
};

// Writes the keys into `j` under their field names, in the order above.
inline void TlsKeysToJson(const TlsKeys& keys, nlohmann::ordered_json& j) {
  j["Certificate"] = keys.Certificate;
  j["PrivateKey"] = keys.PrivateKey;
  j["ClientAuthType"] = keys.ClientAuthType;
  j["ClientAuthCert"] = keys.ClientAuthCert;
  j["EchKey"] = keys.EchKey;
}

}  // namespace tarsel::listener::config
