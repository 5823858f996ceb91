#pragma once
// What a TrustTunnel stream carries besides raw bytes: the CONNECT request's pseudo hosts,
// user agents and Basic credentials, and the 16-byte addresses of the UDP frames.
#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarsel::transport::trusttunnel {

inline constexpr std::string_view kEngineName = "tarsel";
inline constexpr std::string_view kEngineVersion = "1.10.0";

// Pseudo hosts in place of a TCP destination.
inline constexpr std::string_view kUdpHost = "_udp2";
inline constexpr std::string_view kCheckHost = "_check";
inline constexpr std::string_view kIcmpHost = "_icmp";

// The "User-Agent" of each kind of stream: the client's operating system, then what it opens.
inline constexpr std::string_view kTcpUserAgent = "windows tarsel/1.10.0";
inline constexpr std::string_view kUdpUserAgent = "windows _udp2";
inline constexpr std::string_view kCheckUserAgent = "windows";

// Client frames: length, source (ignored), destination, name length and name, payload.
inline constexpr size_t kClientFrameFixed = 41;
inline constexpr size_t kMaxAppName = 255;
// Server frames: length, source, destination (ignored), payload.
inline constexpr size_t kServerFrameHeader = 40;
// The payload buffer of a packet read that names no size, and of the server's first frame.
inline constexpr size_t kDefaultPacketBuffer = 16384;

using Address16 = std::array<uint8_t, 16>;

// IPv4 as twelve zero bytes and its four; IPv6 (IPv4-mapped too) as its sixteen.
Address16 EncodeAddress16(const boost::asio::ip::address& ip);
// IPv4 when the first twelve bytes are zero and the last four are not 0.0.0.1 (that reads as
// ::1, so a written 0.0.0.1 comes back as the IPv6 loopback); IPv6 otherwise.
boost::asio::ip::address DecodeAddress16(const uint8_t* bytes);

// The "Proxy-Authorization" value: "Basic " and the padded standard Base64 of "user:password".
std::string BasicAuthValue(std::string_view user, std::string_view password);

struct BasicCredentials {
  std::string user;
  std::string password;
};
// A prefix "Basic " in any letter case, padded standard Base64, split at the first colon.
std::optional<BasicCredentials> ParseBasicAuth(std::string_view value);

}  // namespace tarsel::transport::trusttunnel
