#pragma once
// How configured names are read: trimmed, case folded, and the usual aliases mapped.
#include <string>
#include <string_view>

namespace tarsel::transport::openvpn {

std::string normalizeProto(std::string_view s);    // "udp", "tcp" or as given
std::string normalizeCipher(std::string_view s);   // upper case; "" -> "AES-128-GCM"
std::string normalizeAuth(std::string_view s);     // upper case; "" -> "SHA256"
std::string normalizeCompLZO(std::string_view s);  // lower case; "adaptive" -> "yes"

std::string_view TrimSpace(std::string_view s);

}  // namespace tarsel::transport::openvpn
