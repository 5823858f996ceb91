#pragma once
// AmneziaWG's disguise of the four WireGuard messages: before each initiation up to five
// signature datagrams (i1..i5, built from tags) and jc junk datagrams of jmin..jmax random
// bytes; s1..s4 random bytes in front of initiation, response, cookie reply and transport
// message; the 4-byte type field replaced by a number drawn from h1..h4 for each message. A
// receiver sorts a datagram by its size and the header after the padding and drops the rest.
// With nothing set it is plain WireGuard: types 1..4, no padding, nothing before initiations.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "transport/wireguard/messages.h"

namespace tarsel::transport::wireguard {

// Fills the bytes with random ones; tests give a fixed sequence.
using RandomSource = std::function<void(std::span<uint8_t>)>;

struct HeaderRange {
  uint32_t low = 0;
  uint32_t high = 0;
  bool operator==(const HeaderRange&) const = default;
};

// "5" or "100-200".
std::optional<HeaderRange> ParseHeaderRange(std::string_view text);

// One part of a signature datagram.
struct SignatureTag {
  enum Kind { kBytes, kRandom, kRandomLetters, kRandomDigits, kTimestamp, kCounter };
  Kind kind = kBytes;
  std::vector<uint8_t> bytes;  // kBytes
  uint32_t count = 0;          // the random kinds
};

// "<b 0x0102><r 8><rc 4><rd 2><t><c>" into its tags; errors name the tag, not the text.
Result<std::vector<SignatureTag>> ParseSignature(std::string_view text);

struct AmneziaSettings {
  uint32_t junk_count = 0;
  uint32_t junk_min = 0;
  uint32_t junk_max = 0;
  // s1..s4, by message type - 1.
  std::array<uint32_t, 4> padding{};
  std::array<HeaderRange, 4> headers{{{1, 1}, {2, 2}, {3, 3}, {4, 4}}};
  std::array<std::vector<SignatureTag>, 5> signatures;
};

// Settings a receiver cannot sort by, or that never fit a datagram.
Error CheckAmneziaSettings(const AmneziaSettings& settings);

class Amnezia {
 public:
  Amnezia(AmneziaSettings settings, RandomSource random);

  // What goes before an initiation: the signature datagrams, then the junk.
  std::vector<std::vector<uint8_t>> Preamble(std::chrono::system_clock::time_point now);
  // Writes a header drawn for the type over the first four bytes (before the macs are added:
  // they cover it).
  void StampHeader(MessageType type, std::span<uint8_t> message);
  uint32_t Padding(MessageType type) const { return settings_.padding[type - 1]; }
  // The padding of the type followed by the message.
  std::vector<uint8_t> Pad(MessageType type, std::span<const uint8_t> message);
  void FillRandom(std::span<uint8_t> bytes) { random_(bytes); }

  struct Sorted {
    MessageType type;
    std::span<const uint8_t> message;  // without the padding, header as received
  };
  std::optional<Sorted> Sort(std::span<const uint8_t> datagram) const;

 private:
  uint32_t Draw(uint32_t low, uint32_t high);

  AmneziaSettings settings_;
  RandomSource random_;
  uint32_t signatures_sent_ = 0;
};

}  // namespace tarsel::transport::wireguard
