#pragma once
// Numbers of the DNS wire format (types, classes, response and operation codes) and their
// mnemonics as dig prints them.
#include <cstdint>
#include <string>

namespace tarsel::component::dns::message {

namespace type {
inline constexpr uint16_t kNone = 0;
inline constexpr uint16_t kA = 1;
inline constexpr uint16_t kNS = 2;
inline constexpr uint16_t kCNAME = 5;
inline constexpr uint16_t kSOA = 6;
inline constexpr uint16_t kPTR = 12;
inline constexpr uint16_t kMX = 15;
inline constexpr uint16_t kTXT = 16;
inline constexpr uint16_t kAAAA = 28;
inline constexpr uint16_t kSRV = 33;
inline constexpr uint16_t kOPT = 41;
inline constexpr uint16_t kSVCB = 64;
inline constexpr uint16_t kHTTPS = 65;
inline constexpr uint16_t kANY = 255;
}  // namespace type

namespace rrclass {
inline constexpr uint16_t kINET = 1;
inline constexpr uint16_t kCHAOS = 3;
inline constexpr uint16_t kANY = 255;
}  // namespace rrclass

namespace rcode {
inline constexpr uint16_t kSuccess = 0;
inline constexpr uint16_t kFormatError = 1;
inline constexpr uint16_t kServerFailure = 2;
inline constexpr uint16_t kNameError = 3;
inline constexpr uint16_t kNotImplemented = 4;
inline constexpr uint16_t kRefused = 5;
inline constexpr uint16_t kBadVers = 16;
}  // namespace rcode

namespace opcode {
inline constexpr uint8_t kQuery = 0;
inline constexpr uint8_t kIQuery = 1;
inline constexpr uint8_t kStatus = 2;
inline constexpr uint8_t kNotify = 4;
inline constexpr uint8_t kUpdate = 5;
}  // namespace opcode

// "A", "AAAA", "HTTPS", ...; "TYPE<n>" for a type without a mnemonic.
std::string TypeToString(uint16_t t);
// "IN", "CH", ...; "CLASS<n>" otherwise.
std::string ClassToString(uint16_t c);
// "NOERROR", "NXDOMAIN", ...; the number in decimal otherwise.
std::string RcodeToString(uint16_t r);
// "QUERY", "NOTIFY", ...; the number in decimal otherwise.
std::string OpcodeToString(uint8_t op);

}  // namespace tarsel::component::dns::message
