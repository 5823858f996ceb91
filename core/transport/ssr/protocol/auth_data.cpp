#include "transport/ssr/protocol/auth_data.h"

#include <openssl/evp.h>

#include <charconv>
#include <chrono>

#include "common/ntp/clock.h"
#include "log/log.h"
#include "transport/shadowsocks/core/kdf.h"
#include "transport/ssr/tools/digest.h"
#include "transport/ssr/tools/random.h"

namespace tarsel::transport::ssr::protocol {

namespace {

void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t UnixSeconds() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(common::ntp::Now().time_since_epoch())
          .count());
}

}  // namespace

AuthData SharedAuthData::Next() {
  std::lock_guard guard(lock_);
  if (data_.connectionID == 0 || data_.connectionID > 0xFF000000) {
    tools::RandomBytes(data_.clientID);
    data_.connectionID = tools::Uint32() & 0xFFFFFF;
  }
  ++data_.connectionID;
  return data_;
}

void SharedAuthData::Set(AuthData d) {
  std::lock_guard guard(lock_);
  data_ = d;
}

void PutAuthData(std::vector<uint8_t>& out, const AuthData& auth) {
  PutLE32(out, UnixSeconds());
  out.insert(out.end(), auth.clientID.begin(), auth.clientID.end());
  PutLE32(out, auth.connectionID);
}

void PutEncryptedData(std::vector<uint8_t>& out, const AuthData& auth,
                      std::span<const uint8_t> user_key, std::string_view salt, uint16_t a,
                      uint16_t b) {
  std::vector<uint8_t> block;
  block.reserve(16);
  PutAuthData(block, auth);
  block.push_back(static_cast<uint8_t>(a));
  block.push_back(static_cast<uint8_t>(a >> 8));
  block.push_back(static_cast<uint8_t>(b));
  block.push_back(static_cast<uint8_t>(b >> 8));
  const std::vector<uint8_t> key = shadowsocks::core::Kdf(Base64(user_key) + std::string(salt), 16);
  uint8_t encrypted[32];
  int len = 0;
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, encrypted, &len, block.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  out.insert(out.end(), encrypted, encrypted + 16);
}

UserData InitUserData(const Base& base, std::string_view protocol, UserKeyForm form) {
  UserData user;
  const std::string_view param = base.Param;
  const size_t colon = param.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view id_text = param.substr(0, colon);
    std::string_view key_text = param.substr(colon + 1);
    key_text = key_text.substr(0, key_text.find(':'));
    uint32_t id = 0;
    const auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    if (ec == std::errc() && end == id_text.data() + id_text.size() && !id_text.empty()) {
      for (int i = 0; i < 4; ++i)
        user.id[static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (8 * i));
      const auto bytes =
          std::span(reinterpret_cast<const uint8_t*>(key_text.data()), key_text.size());
      if (form == UserKeyForm::kMD5) {
        const auto d = tools::MD5Sum(bytes);
        user.key.assign(d.begin(), d.end());
      } else if (form == UserKeyForm::kSHA1) {
        const auto d = tools::SHA1Sum(bytes);
        user.key.assign(d.begin(), d.end());
      } else {
        user.key.assign(bytes.begin(), bytes.end());
      }
    } else {
      log::Warnln("Wrong protocol-param for %s, only digits are expected before ':'", protocol);
    }
  }
  if (user.key.empty()) {
    user.key = base.Key;
    tools::RandomBytes(user.id);
  }
  return user;
}

size_t GetDataLength(std::span<const uint8_t> b) {
  size_t base = 30;
  if (b.size() >= 2) {
    switch (b[0] & 7) {
      case 1:
        base = 7;
        break;
      case 4:
        base = 19;
        break;
      case 3:
        base = size_t{b[1]} + 4;
        break;
      default:
        break;
    }
  }
  return std::min(b.size(), base + static_cast<size_t>(tools::Intn(32)));
}

std::string Base64(std::span<const uint8_t> b) {
  std::string out(4 * ((b.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(),
                                static_cast<int>(b.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace tarsel::transport::ssr::protocol
