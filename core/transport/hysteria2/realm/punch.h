#pragma once
// Punch datagrams: what the two ends of a rendezvous send each other from their QUIC sockets
// so that the NATs between them open a way for the connection to follow.
//
// A punch is 37 bytes: the marker "hy2p", the sender's role (1 caller, 2 owner), 16 random
// bytes, and the first 16 bytes of HMAC-SHA256 keyed with the attempt's 32-byte obfs value
// over marker, role, the 16-byte nonce and the random bytes. Only someone who saw the
// attempt's nonce and obfs (the two ends and the realm server) can make one, and a caller
// takes the owner's address only from an authentic owner punch, so a stranger cannot steer it
// elsewhere. The marker lets a socket shared with QUIC drop punches before QUIC sees them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarsel::transport::hysteria2::realm {

inline constexpr size_t kPunchLength = 37;

enum class PunchRole : uint8_t { kCaller = 1, kOwner = 2 };

// One attempt's nonce (16 bytes) and obfs value (32 bytes), from their hexadecimal texts.
struct PunchSecret {
  std::array<uint8_t, 16> nonce{};
  std::array<uint8_t, 32> obfs{};

  // None unless `nonce` is 32 and `obfs` 64 hexadecimal characters (either case).
  static std::optional<PunchSecret> FromHex(const std::string& nonce, const std::string& obfs);
  // A fresh attempt from the system's random source.
  static PunchSecret Random();
  std::string NonceHex() const;
  std::string ObfsHex() const;
};

std::vector<uint8_t> MakePunch(const PunchSecret& secret, PunchRole role);
// Whether the datagram is an authentic punch of this attempt from `role`.
bool IsPunchFrom(std::span<const uint8_t> datagram, const PunchSecret& secret, PunchRole role);
// Whether the datagram has a punch's length and marker (of any attempt).
bool LooksLikePunch(std::span<const uint8_t> datagram);

}  // namespace tarsel::transport::hysteria2::realm
