#include "transport/sudoku/obfs/httpmask/tunnel_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/convert/base64.h"
#include "transport/sudoku/obfs/sudoku/words.h"

namespace tarsel::transport::sudoku::obfs::httpmask {

namespace {

// Both peers hash this label in front of the tunnel key; changing it breaks every peer.
constexpr std::string_view kTokenKeyLabel = "sudoku-tunnel-auth-token";
static_assert(kTokenKeyLabel.size() == 24);

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<TunnelAuth> TunnelAuth::New(std::string_view key, std::chrono::seconds skew) {
  std::string trimmed = sudoku::TrimSpace(key);
  if (trimmed.empty()) return std::nullopt;
  TunnelAuth auth;
  std::string input = std::string(kTokenKeyLabel) + trimmed;
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), auth.key_.data());
  auth.skew_seconds_ = skew.count() > 0 ? skew.count() : 60;
  return auth;
}

std::array<uint8_t, 16> TunnelAuth::Mac(std::string_view mode, std::string_view method,
                                        std::string_view path, uint64_t unix_seconds) const {
  std::string m = Upper(sudoku::TrimSpace(method));
  if (m.empty()) m = "GET";
  std::string input(mode);
  input += '\0';
  input += m;
  input += '\0';
  input += sudoku::TrimSpace(path);
  input += '\0';
  for (int shift = 56; shift >= 0; shift -= 8)
    input += static_cast<char>((unix_seconds >> shift) & 0xff);
  unsigned char full[EVP_MAX_MD_SIZE];
  unsigned int full_len = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), full, &full_len);
  std::array<uint8_t, 16> mac{};
  std::memcpy(mac.data(), full, mac.size());
  return mac;
}

std::string TunnelAuth::Token(std::string_view mode, std::string_view method, std::string_view path,
                              int64_t unix_seconds) const {
  auto t = static_cast<uint64_t>(unix_seconds);
  std::string raw;
  for (int shift = 56; shift >= 0; shift -= 8)
    raw += static_cast<char>((t >> shift) & 0xff);
  auto mac = Mac(mode, method, path, t);
  raw.append(reinterpret_cast<const char*>(mac.data()), mac.size());
  return common::convert::EncodeBase64(common::convert::kRawURLEncoding, raw);
}

bool TunnelAuth::Verify(std::string_view value, std::string_view mode, std::string_view method,
                        std::string_view path, int64_t now_unix_seconds) const {
  std::string v = sudoku::TrimSpace(value);
  if (v.empty()) return false;
  if (v.size() > 7 && Upper(std::string_view(v).substr(0, 7)) == "BEARER ")
    v = sudoku::TrimSpace(std::string_view(v).substr(7));
  auto raw = common::convert::DecodeBase64(common::convert::kRawURLEncoding, v);
  if (!raw || raw->size() != 24) return false;
  uint64_t t = 0;
  for (int i = 0; i < 8; ++i)
    t = (t << 8) | static_cast<uint8_t>((*raw)[i]);
  // Compared as unsigned distances so that times far apart cannot wrap into the window.
  auto now = static_cast<uint64_t>(now_unix_seconds);
  uint64_t distance = t > now ? t - now : now - t;
  if (distance > static_cast<uint64_t>(skew_seconds_)) return false;
  auto mac = Mac(mode, method, path, t);
  return CRYPTO_memcmp(mac.data(), raw->data() + 8, mac.size()) == 0;
}

}  // namespace tarsel::transport::sudoku::obfs::httpmask
