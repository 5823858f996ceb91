/*
 * Converts between system time and NTP time stamps, and writes and checks the 48-byte messages
 * that carry them. A caller sends the bytes from NewRequest, uses Answers to pick out the reply
 * that echoes its stamp, and only then has ParseReply judge it. The two server times that come
 * back are meant for Between, which does the wrapping arithmetic.
 */
#include "ntp/ntp/packet.h"

#include <string>

namespace tarsel::ntp::ntp {
namespace {

// Seconds from 1900-01-01 to 1970-01-01.
constexpr int64_t kUnixToNtpSeconds = 2208988800;

constexpr uint8_t kModeServer = 4;
constexpr uint8_t kLeapNotSynchronised = 3;

// Reads big-endian; the caller must have checked that eight bytes follow `at`.
uint64_t ReadUint64(std::span<const uint8_t> p, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i)
    v = v << 8 | p[at + i];
  return v;
}

}  // namespace

Timestamp ToTimestamp(std::chrono::system_clock::time_point t) {
  const auto since_unix =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  // Floor keeps the fraction positive before 1970: -0.5 s becomes second -1 plus 500000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_unix);
  const uint64_t nanos = static_cast<uint64_t>((since_unix - seconds).count());
  const uint64_t ntp_seconds = static_cast<uint64_t>(seconds.count() + kUnixToNtpSeconds);
  // The shift drops the seconds above 32 bits, which is the era wrap. The nanoseconds stay below
  // 2^30, so shifting them by 32 cannot overflow.
  return ntp_seconds << 32 | ((nanos << 32) / 1000000000);
}

std::chrono::nanoseconds Between(Timestamp from, Timestamp to) {
  // The signed view of the wrapped difference picks the shorter way round: from second 2^32 - 1 to
  // second 1 is +2 s. The product with 10^9 needs more than 64 bits.
  const auto units = static_cast<__int128>(static_cast<int64_t>(to - from));
  return std::chrono::nanoseconds(static_cast<int64_t>((units * 1000000000) >> 32));
}

std::array<uint8_t, kPacketSize> NewRequest(Timestamp transmit) {
  std::array<uint8_t, kPacketSize> request{};
  request[0] = 0xE3;  // leap indicator 3 (unknown), version 4, mode 3 (client)
  for (size_t i = 0; i < 8; ++i)
    request[40 + i] = static_cast<uint8_t>(transmit >> (56 - 8 * i));
  return request;
}

bool Answers(std::span<const uint8_t> reply, Timestamp transmit) {
  return reply.size() >= kPacketSize && ReadUint64(reply, 24) == transmit;
}

Result<ServerTimes> ParseReply(std::span<const uint8_t> reply) {
  if (reply.size() < kPacketSize) {
    return Error::New("ntp: reply of " + std::to_string(reply.size()) + " bytes is too short");
  }
  const uint8_t leap = reply[0] >> 6;
  const uint8_t mode = reply[0] & 0x07;
  const uint8_t stratum = reply[1];
  if (mode != kModeServer) {
    return Error::New("ntp: reply in mode " + std::to_string(mode) + ", not from a server");
  }
  // Comes before the leap check, so a stratum 0 reply with leap 3 still reports its kiss code.
  if (stratum == 0) {
    std::string code;
    for (size_t i = 12; i < 16; ++i)
      code += reply[i] >= 0x20 && reply[i] < 0x7f ? static_cast<char>(reply[i]) : '?';
    return Error::New("ntp: kiss of death " + code);
  }
  if (stratum > 15) return Error::New("ntp: invalid stratum " + std::to_string(stratum));
  if (leap == kLeapNotSynchronised) return Error::New("ntp: server clock not synchronised");
  ServerTimes times{ReadUint64(reply, 32), ReadUint64(reply, 40)};
  if (times.transmit == 0) return Error::New("ntp: reply without a transmit time");
  return times;
}

}  // namespace tarsel::ntp::ntp
