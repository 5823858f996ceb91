#pragma once
// What the server reads from a client's ClientHello record: the server name it asks for, and
// which user's password signed its session id (version 3).
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::shadowtls {

struct User {
  std::string Name;
  std::string Password;
};

// The host name of the server_name extension.
Result<std::string> ExtractServerName(std::span<const uint8_t> record);

// The index of the first user whose password gives the tag in session-id bytes 28-31: HMAC of
// the ClientHello message with those four bytes zero.
Result<size_t> VerifyClientHello(std::span<const uint8_t> record, const std::vector<User>& users);

}  // namespace tarsel::transport::shadowtls
