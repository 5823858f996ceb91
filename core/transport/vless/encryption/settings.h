#pragma once
// The setting texts: the client's "encryption" and the server's "decryption", both
// "mlkem768x25519plus.<mode>.<third>.<keys and padding items...>". The mode is native, xorpub
// or random; the client's third item is 0rtt or 1rtt, the server's the ticket lifetime
// ("600s", "300-600s", "0s"). Items of 20 characters or more are base64url keys; shorter ones
// are the padding text, joined again with ".".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::vless::encryption {

// How the handshake's public bytes and the record headers look on the wire.
enum XorMode : int { kNative = 0, kXorPub = 1, kRandom = 2 };

struct ClientSettings {
  std::vector<std::vector<uint8_t>> keys;
  int xor_mode = kNative;
  bool zero_rtt = false;
  std::string padding;
};

struct ServerSettings {
  std::vector<std::vector<uint8_t>> keys;
  int xor_mode = kNative;
  int64_t seconds_from = 0;
  int64_t seconds_to = 0;
  std::string padding;
};

// Nothing for "" and "none"; "invaild vless encryption value: <text>" for a malformed text.
Result<std::optional<ClientSettings>> ParseClientSettings(std::string_view text);
// The same for the server; "invaild vless decryption value: <text>".
Result<std::optional<ServerSettings>> ParseServerSettings(std::string_view text);

}  // namespace tarsel::transport::vless::encryption
