#pragma once
// What the OpenVPN client needs to reach and authenticate to one server: filled by the
// outbound adapter, prepared once (normalised, checked against the supported subset, static
// keys decoded), then only read.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::openvpn {

// Holds keys and a password: never logged as a whole.
struct ClientConfig {
  std::string RemoteHost;
  uint16_t RemotePort = 0;
  std::string Proto;
  std::string Dev;
  std::string Cipher;
  std::string Auth;
  std::string CompLZO;
  std::string CA;
  std::string Cert;
  std::string Key;
  std::string TLSAuth;
  std::string TLSCrypt;
  std::string KeyDirection;
  std::string Username;
  std::string Password;
  std::map<std::string, std::string> PeerInfo;
  std::chrono::nanoseconds PingInterval{0};
  std::chrono::nanoseconds PingRestart{0};
  std::chrono::nanoseconds TransitionWindow{0};
  bool TransitionWindowSet = false;
  std::vector<uint8_t> TLSCryptKey;
  std::vector<uint8_t> TLSAuthKey;
  std::vector<uint8_t> TLSCryptV2Key;
  std::vector<uint8_t> TLSCryptV2WrappedKey;
  std::string TLSCryptV2;
  std::vector<std::string> DataCiphers;
  std::string FallbackCipher;

  Error Prepare();
  Error ValidateInstallScriptSubset() const;
  std::string RemoteAddress() const;
  // The data cipher to use after the server's push; the pushed choice is authoritative.
  Result<std::string> NegotiateCipher(const std::vector<std::string>& server_ciphers,
                                      std::string_view server_cipher) const;
  std::chrono::nanoseconds transitionWindow() const;
};

// Error Prepare(nullptr) would give.
Error PrepareConfig(ClientConfig* config);

// The 256 key bytes of an OpenVPN static key file.
Result<std::vector<uint8_t>> DecodeStaticKey(std::string_view text);

bool isSupportedCipher(std::string_view cipher);
bool isSupportedAuth(std::string_view auth);

}  // namespace tarsel::transport::openvpn
