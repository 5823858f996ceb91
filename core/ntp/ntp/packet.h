#pragma once
// SNTP messages (RFC 4330 and 5905, version 4 over UDP): the client's request, and the checks
// and time stamps of a server's reply.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>

#include "common/errors/result.h"

namespace tarsel::ntp::ntp {

// An NTP time stamp: seconds since 1900-01-01 UTC in the high 32 bits, the fraction of a
// second in the low 32 bits. It wraps every 136 years; differences are taken modulo that.
using Timestamp = uint64_t;

Timestamp ToTimestamp(std::chrono::system_clock::time_point t);
// `to` minus `from`, for time stamps less than 68 years apart (also across a wrap).
std::chrono::nanoseconds Between(Timestamp from, Timestamp to);

inline constexpr size_t kPacketSize = 48;

// A client-mode request of version 4 (first byte 0xE3) carrying `transmit` as its transmit
// time stamp; the server echoes it as the reply's originate time stamp.
std::array<uint8_t, kPacketSize> NewRequest(Timestamp transmit);

// Whether `reply` echoes `transmit`: replies to other requests (late or forged) do not.
bool Answers(std::span<const uint8_t> reply, Timestamp transmit);

struct ServerTimes {
  Timestamp receive = 0;   // when the request reached the server
  Timestamp transmit = 0;  // when the server sent the reply
};

// The server's times from a reply, after the client's checks: at least 48 bytes, server mode,
// a synchronised server (leap indicator not 3), a stratum from 1 to 15 (stratum 0 is a
// kiss-o'-death whose code says why) and a transmit time stamp.
Result<ServerTimes> ParseReply(std::span<const uint8_t> reply);

}  // namespace tarsel::ntp::ntp
