/*
 * Turns ZeroTier texts into numbers, key bytes and modes, and formats addresses and modes back.
 * ParseHex does the digit work for the numeric and key fields, and the parsers above it add the
 * range rules. An empty returned error means success; the network, address and identity parsers
 * write their result only then.
 */
#include "platform/zerotier/ids.h"

#include <cctype>
#include <cstdio>

namespace platform::zerotier {

namespace {

// Demands exactly `digits` characters, so a short text is refused, not padded. Each digit shifts
// the earlier ones up by four bits: "1f" gives 1, then 1 << 4 | 15 = 31. After a failure `value`
// may hold a partial number.
bool ParseHex(std::string_view text, size_t digits, uint64_t& value) {
  if (text.size() != digits) return false;
  value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const int nibble = std::isdigit(static_cast<unsigned char>(c))
                           ? c - '0'
                           : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    value = value << 4 | static_cast<uint64_t>(nibble);
  }
  return true;
}

bool ParseHexBytes(std::string_view text, uint8_t* out, size_t bytes) {
  if (text.size() != bytes * 2) return false;
  for (size_t i = 0; i < bytes; ++i) {
    uint64_t byte = 0;
    if (!ParseHex(text.substr(i * 2, 2), 2, byte)) return false;
    out[i] = static_cast<uint8_t>(byte);
  }
  return true;
}

bool ValidNodeAddress(uint64_t address) {
  // Shifting a 40-bit address right by 32 leaves its top byte: 0xff00000001 gives 0xff and is
  // refused, 0xfe00000001 gives 0xfe and passes.
  return address != 0 && (address >> 32) != 0xff;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

}  // namespace

bool IsAdHocNetwork(NetworkId id) {
  return (id >> 56) == 0xff;
}

std::string ParseNetworkId(std::string_view text, NetworkId& id) {
  uint64_t value = 0;
  // The low 24 bits alone are not enough: 0x0000000001000000 >> 24 is 1 and passes,
  // 0x0000000000ffffff >> 24 is 0 and is refused.
  if (!ParseHex(text, 16, value) || value == 0 || (!IsAdHocNetwork(value) && (value >> 24) == 0))
    return "invalid ZeroTier network ID";
  id = value;
  return {};
}

std::string ParseNodeAddress(std::string_view text, NodeAddress& address) {
  uint64_t value = 0;
  if (!ParseHex(text, 10, value) || !ValidNodeAddress(value)) return "invalid ZeroTier address";
  address = value;
  return {};
}

std::string ParseIdentity(std::string_view text, Identity& identity) {
  text = Trimmed(text);
  std::vector<std::string_view> fields;
  while (true) {
    const size_t colon = text.find(':');
    // With no colon left, substr(0, npos) takes the whole rest, so the last field is stored before
    // the loop ends. Empty fields count too: "a::b" gives three.
    fields.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (fields.size() != 3 && fields.size() != 4) return "invalid ZeroTier identity text";
  // Filled apart from `identity`, so a field refused later leaves the caller's value untouched.
  Identity parsed;
  if (std::string err = ParseNodeAddress(fields[0], parsed.address); !err.empty()) return err;
  if (fields[1] != "0") return "unsupported ZeroTier identity type";
  if (!ParseHexBytes(fields[2], parsed.public_key.data(), parsed.public_key.size()))
    return "invalid ZeroTier identity public key";
  if (fields.size() == 4) {
    // ParseHexBytes writes through a raw pointer, so the 64 bytes must exist first; their number
    // also demands 128 digits.
    parsed.private_key.resize(64);
    if (!ParseHexBytes(fields[3], parsed.private_key.data(), parsed.private_key.size()))
      return "invalid ZeroTier identity private key";
  }
  identity = std::move(parsed);
  return {};
}

std::string ParseOrbit(std::string_view world_text, std::string_view seed_text, uint64_t& world,
                       NodeAddress& seed) {
  if (!ParseHex(world_text, 16, world))
    return "ZeroTier orbit world must be a 16-digit hexadecimal ID";
  if (world == 0) return "invalid ZeroTier orbit world ID";
  if (!ParseNodeAddress(seed_text, seed).empty())
    return "ZeroTier orbit seed must be a 10-digit node ID";
  return {};
}

std::optional<TcpFallbackMode> ParseTcpFallbackMode(std::string_view text) {
  if (text.empty() || text == "auto") return TcpFallbackMode::kAuto;
  if (text == "force") return TcpFallbackMode::kForce;
  if (text == "disable") return TcpFallbackMode::kDisable;
  return std::nullopt;
}

std::string_view TcpFallbackModeText(TcpFallbackMode mode) {
  switch (mode) {
    case TcpFallbackMode::kForce:
      return "force";
    case TcpFallbackMode::kDisable:
      return "disable";
    case TcpFallbackMode::kAuto:
      break;
  }
  return "auto";
}

std::string NodeAddressText(NodeAddress address) {
  // Ten digits and the terminator. The mask drops bits above the 40th, which would otherwise need
  // more digits than fit.
  char text[11];
  std::snprintf(text, sizeof text, "%010llx",
                static_cast<unsigned long long>(address & 0xffffffffffULL));
  return text;
}

}  // namespace platform::zerotier
