#pragma once
// KIP messages: the control messages inside a Sudoku connection's record layer. Each is
// "kip", a type byte, a 2-byte big-endian payload length and the payload.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"

namespace tarsel::transport::sudoku {

inline constexpr uint8_t kKIPClientHello = 0x01;
inline constexpr uint8_t kKIPServerHello = 0x02;
inline constexpr uint8_t kKIPOpenTCP = 0x10;
inline constexpr uint8_t kKIPStartMux = 0x11;
inline constexpr uint8_t kKIPStartUoT = 0x12;
// Read and dropped by the server while it waits for the first session message.
inline constexpr uint8_t kKIPKeepAlive = 0x14;
inline constexpr uint32_t kKIPFeatures = 0x17;

// Every framing and payload error wraps this one.
extern const Error kKIPProtocolError;  // "kip protocol error"

struct KIPMessage {
  uint8_t type = 0;
  std::vector<uint8_t> payload;
};

struct KIPClientHello {
  int64_t timestamp = 0;  // seconds since the Unix epoch
  std::array<uint8_t, 8> user_hash{};
  std::array<uint8_t, 16> nonce{};
  std::array<uint8_t, 32> client_pub{};
  uint32_t features = 0;
  bool has_table_hint = false;
  uint32_t table_hint = 0;

  std::vector<uint8_t> EncodePayload() const;
};

struct KIPServerHello {
  std::array<uint8_t, 16> nonce{};
  std::array<uint8_t, 32> server_pub{};
  uint32_t selected_features = 0;

  std::vector<uint8_t> EncodePayload() const;
};

Result<KIPClientHello> DecodeKIPClientHelloPayload(std::span<const uint8_t> p);
Result<KIPServerHello> DecodeKIPServerHelloPayload(std::span<const uint8_t> p);

// Header and payload go out in one write, so over the record layer a message is one record.
common::net::conn::Task<Error> WriteKIPMessage(common::net::conn::Conn& c, uint8_t type,
                                               std::span<const uint8_t> payload);
common::net::conn::Task<Result<KIPMessage>> ReadKIPMessage(common::net::conn::Conn& c);

// The 8-byte name of a key: SHA-256 of its hexadecimal bytes, else of its text (trimmed);
// zeros for a blank key.
std::array<uint8_t, 8> KIPUserHashFromKey(std::string_view key);

}  // namespace tarsel::transport::sudoku
