/*
 * Brings configured protocol, cipher, digest and compression names to one spelling each: trim,
 * fold the case, then map a few aliases. A name with no alias passes through folded, so unknown
 * values are not rejected here.
 */
#include "transport/openvpn/normalize.h"

#include <cctype>

namespace tarsel::transport::openvpn {

namespace {

std::string Fold(std::string_view s, bool upper) {
  std::string out(TrimSpace(s));
  for (char& c : out) {
    // Bytes above 0x7F would reach toupper or tolower as negative values where char is signed,
    // which is undefined behaviour.
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
  }
  return out;
}

}  // namespace

std::string normalizeProto(std::string_view s) {
  std::string p = Fold(s, false);
  if (p.empty() || p == "udp" || p == "udp4") return "udp";
  if (p == "tcp" || p == "tcp4" || p == "tcp-client" || p == "tcp4-client") return "tcp";
  return p;
}

std::string normalizeCipher(std::string_view s) {
  std::string c = Fold(s, true);
  if (c.empty()) return "AES-128-GCM";
  if (c == "AES-CBC") return "AES-128-CBC";
  return c;
}

std::string normalizeAuth(std::string_view s) {
  std::string a = Fold(s, true);
  if (a.empty()) return "SHA256";
  if (a == "SHA-1") return "SHA1";
  return a;
}

std::string normalizeCompLZO(std::string_view s) {
  std::string c = Fold(s, false);
  if (c == "yes" || c == "adaptive") return "yes";
  return c;
}

}  // namespace tarsel::transport::openvpn
