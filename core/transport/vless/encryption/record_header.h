#pragma once
// The 5-byte header of an encrypted record, shaped like a TLS 1.2 application-data record:
// 0x17 0x03 0x03 and the big-endian length of the sealed content.
#include <cstdint>
#include <span>

#include "common/errors/result.h"

namespace tarsel::transport::vless::encryption {

inline constexpr size_t kHeaderSize = 5;
// Plaintext bytes a writer puts in one record.
inline constexpr size_t kMaxRecordPlaintext = 8192;
// Sealed lengths a reader accepts.
inline constexpr size_t kMinRecordLength = 17;
inline constexpr size_t kMaxRecordLength = 17000;

void PutHeader(uint8_t* out, size_t sealed_length);

// The sealed length, or the error wrapping kInvalidHeader: "invalid header: [23 3 3 0 16]".
Result<size_t> DecodeHeader(std::span<const uint8_t, kHeaderSize> header);

}  // namespace tarsel::transport::vless::encryption
