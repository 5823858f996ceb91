#pragma once
// The two messages of the enrollment control exchange, in protobuf's wire format written and
// read by hand (there is no schema to generate from): the client's confirmation request and
// the server's answer.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::tlsmirror {

// Fields 1 to 5, all bytes. This client sends 1 to 3; fields 4 and 5 are read and ignored.
struct EnrollmentRequest {
  std::vector<uint8_t> server_identifier;
  std::vector<uint8_t> client_random;
  std::vector<uint8_t> server_random;
  std::vector<uint8_t> field4;
  std::vector<uint8_t> field5;

  bool operator==(const EnrollmentRequest&) const = default;
};

// Fields in number order, empty ones left out: 86 bytes for a 16-byte identifier and two
// 32-byte randoms.
std::vector<uint8_t> EncodeEnrollmentRequest(const EnrollmentRequest& request);
// A repeated field keeps its last value, unknown fields are skipped.
Result<EnrollmentRequest> DecodeEnrollmentRequest(std::span<const uint8_t> body);

// 08 01 when accepted, nothing when not.
std::vector<uint8_t> EncodeEnrollmentResponse(bool accepted);
// Field 1 (a varint, the last one wins) other than 0; an empty body is a refusal.
Result<bool> DecodeEnrollmentResponse(std::span<const uint8_t> body);

}  // namespace tarsel::transport::tlsmirror
