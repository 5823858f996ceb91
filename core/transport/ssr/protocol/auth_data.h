#pragma once
// What several protocols share: the connection identity, the authentication fields, the user
// parameter and the length of the first packet's data.
#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "transport/ssr/protocol/protocol.h"

namespace tarsel::transport::ssr::protocol {

struct AuthData {
  std::array<uint8_t, 4> clientID{};
  uint32_t connectionID = 0;
};

// One per proxy: hands every connection the next identity.
class SharedAuthData {
 public:
  // A fresh client id and a random start once the ids run past 0xFF000000 (or at first).
  AuthData Next();
  // For tests: the state the next call starts from.
  void Set(AuthData d);

 private:
  std::mutex lock_;
  AuthData data_;
};

// Time, client id, connection id: 12 bytes, little-endian.
void PutAuthData(std::vector<uint8_t>& out, const AuthData& auth);
// The 16-byte AES block of time, ids and the values a and b, keyed from the user key and salt.
void PutEncryptedData(std::vector<uint8_t>& out, const AuthData& auth,
                      std::span<const uint8_t> user_key, std::string_view salt, uint16_t a,
                      uint16_t b);

struct UserData {
  std::vector<uint8_t> key;
  std::array<uint8_t, 4> id{};
};

enum class UserKeyForm { kMD5, kSHA1, kRaw };
// From "id:key" in the parameter; without a usable one, the proxy's key and a random id.
UserData InitUserData(const Base& base, std::string_view protocol, UserKeyForm form);

// How many bytes of the first write (which starts with the destination address) go in the
// first packet.
size_t GetDataLength(std::span<const uint8_t> b);

// Standard base64 with padding.
std::string Base64(std::span<const uint8_t> b);

}  // namespace tarsel::transport::ssr::protocol
