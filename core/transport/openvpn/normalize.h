#pragma once
// How configured names are read: trimmed, case folded, and the usual aliases mapped.
#include <string>
#include <string_view>

#include "common/utils/text.h"

namespace tarsel::transport::openvpn {

std::string normalizeProto(std::string_view s);    // "udp", "tcp" or as given
std::string normalizeCipher(std::string_view s);   // upper case; "" -> "AES-128-GCM"
std::string normalizeAuth(std::string_view s);     // upper case; "" -> "SHA256"
std::string normalizeCompLZO(std::string_view s);  // lower case; "adaptive" -> "yes"

// The shared trim: the option readers here call it unqualified.
using common::utils::TrimSpace;

}  // namespace tarsel::transport::openvpn
