#pragma once
// The four WireGuard messages on the wire: handshake initiation (148 bytes), handshake
// response (92), cookie reply (64) and transport data (16-byte header + sealed packet). All
// integers are little-endian; the first byte is the type, the next three are reserved.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "transport/wireguard/noise_crypto.h"

namespace tarsel::transport::wireguard {

enum MessageType : uint8_t {
  kInitiation = 1,
  kResponse = 2,
  kCookieReply = 3,
  kTransport = 4,
};

constexpr size_t kInitiationSize = 148;
constexpr size_t kResponseSize = 92;
constexpr size_t kCookieReplySize = 64;
constexpr size_t kTransportHeaderSize = 16;
constexpr size_t kMinTransportSize = kTransportHeaderSize + kAeadTag;

struct Initiation {
  uint32_t sender = 0;
  Key ephemeral{};
  std::array<uint8_t, 32 + kAeadTag> encrypted_static{};
  std::array<uint8_t, 12 + kAeadTag> encrypted_timestamp{};
  Mac mac1{};
  Mac mac2{};
};

struct Response {
  uint32_t sender = 0;
  uint32_t receiver = 0;
  Key ephemeral{};
  std::array<uint8_t, kAeadTag> encrypted_nothing{};
  Mac mac1{};
  Mac mac2{};
};

struct CookieReply {
  uint32_t receiver = 0;
  std::array<uint8_t, 24> nonce{};
  std::array<uint8_t, 16 + kAeadTag> encrypted_cookie{};
};

struct TransportHeader {
  uint32_t receiver = 0;
  uint64_t counter = 0;
};

// The type of a datagram whose size fits it (reserved bytes must be zero), else empty.
std::optional<MessageType> ClassifyMessage(std::span<const uint8_t> datagram);

// A handshake message (Initiation, Response or CookieReply) of its type and exact size.
template <class M>
std::optional<M> ParseHandshake(std::span<const uint8_t> datagram);
// The same, whatever the first four bytes hold (a disguised header, sorted already): only the
// size is checked.
template <class M>
std::optional<M> ReadHandshake(std::span<const uint8_t> message);

inline constexpr auto ParseInitiation = &ParseHandshake<Initiation>;
inline constexpr auto ParseResponse = &ParseHandshake<Response>;
inline constexpr auto ParseCookieReply = &ParseHandshake<CookieReply>;
inline constexpr auto ReadInitiation = &ReadHandshake<Initiation>;
inline constexpr auto ReadResponse = &ReadHandshake<Response>;
inline constexpr auto ReadCookieReply = &ReadHandshake<CookieReply>;

std::array<uint8_t, kInitiationSize> Serialize(const Initiation& m);
std::array<uint8_t, kResponseSize> Serialize(const Response& m);
std::array<uint8_t, kCookieReplySize> Serialize(const CookieReply& m);

// The header of a transport message; the sealed packet is datagram[16..].
std::optional<TransportHeader> ParseTransportHeader(std::span<const uint8_t> datagram);
// The same with only the size checked.
std::optional<TransportHeader> ReadTransportHeader(std::span<const uint8_t> message);
void WriteTransportHeader(const TransportHeader& h, uint8_t* out);

// Where mac1 and mac2 start in the two handshake messages.
constexpr size_t kInitiationMac1 = kInitiationSize - 32;
constexpr size_t kResponseMac1 = kResponseSize - 32;

}  // namespace tarsel::transport::wireguard
