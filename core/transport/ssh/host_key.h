#pragma once
// Server host keys in the forms a configuration gives them: authorized-keys lines
// ("[options] <type> <base64 key> [comment]") turned into the key's wire form (the public key
// encoding of RFC 4253), which is what a server sends and what pins are compared by.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::ssh {

struct HostKey {
  std::string type;           // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::vector<uint8_t> wire;  // the whole public key encoding, type name included
};

// Parses the first key of an authorized-keys text (blank and "#" lines are skipped; a line may
// start with options). Fails when no line holds a well-formed key of a known type.
Result<HostKey> ParseAuthorizedKey(std::string_view text);

// The key type named at the start of a wire-form key, checked against the layout of that
// type; fails for anything that is not one whole key.
Result<std::string> ParseWireKey(std::span<const uint8_t> wire);

// "<type> <standard base64 of the wire form>", the way keys are shown and remembered.
std::string FormatHostKey(const HostKey& key);

}  // namespace tarsel::transport::ssh
