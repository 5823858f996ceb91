#pragma once
// The keys of a TLSMirror client/server pair: the configured primary key and everything derived
// from it with HKDF-Expand (HMAC-SHA-256, no Extract step): the record keys and nonce masks and
// the sequence watermark keys of each direction, and the secondary keys of enrollment.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::tlsmirror {

using PrimaryKey = std::array<uint8_t, 32>;
using HandshakeRandom = std::array<uint8_t, 32>;

// Direction suffixes: the client seals with ":c2s" and opens with ":s2c", the server the reverse.
inline constexpr std::string_view kClientToServer = ":c2s";
inline constexpr std::string_view kServerToClient = ":s2c";
// Suffix of the enrollment request key, used in place of a direction suffix.
inline constexpr std::string_view kEnrollmentRequestSuffix =
    ":connection-enrollment-re78HQNM-CmpRnPbr-PNJVRMhu";
// Label of the enrollment server identifier (a secondary key).
inline constexpr std::string_view kEnrollmentServerIdentifierLabel =
    ":connection-enrollment-server-identifier-av38NNGF-TJvRw7C3-p8KM8yKd";

// The primary key from its standard base64 text (padded, "+" and "/").
Result<PrimaryKey> DecodePrimaryKey(std::string_view text);

struct RecordKey {
  std::array<uint8_t, 16> key;
  std::array<uint8_t, 12> nonce_mask;
};

struct WatermarkKey {
  std::array<uint8_t, 32> key;
  std::array<uint8_t, 24> nonce;
};

// The derivations take the primary key as bytes so that a wrong size is the caller's error to
// see ("tlsmirror: invalid primary key size"), as it is for every other input of this layer.
Result<RecordKey> DeriveEncryptionKey(std::span<const uint8_t> primary_key, std::string_view suffix,
                                      std::span<const uint8_t, 32> client_random,
                                      std::span<const uint8_t, 32> server_random);
Result<WatermarkKey> DeriveSequenceWatermarkingKey(std::span<const uint8_t> primary_key,
                                                   std::string_view suffix,
                                                   std::span<const uint8_t, 32> client_random,
                                                   std::span<const uint8_t, 32> server_random);
Result<std::array<uint8_t, 16>> DeriveSecondaryKey(std::span<const uint8_t> primary_key,
                                                   std::string_view label);

Result<std::array<uint8_t, 16>> DeriveEnrollmentServerIdentifier(
    std::span<const uint8_t> primary_key);
Result<RecordKey> DeriveEnrollmentRequestKey(std::span<const uint8_t> primary_key,
                                             std::span<const uint8_t, 32> client_random,
                                             std::span<const uint8_t, 32> server_random);

}  // namespace tarsel::transport::tlsmirror
