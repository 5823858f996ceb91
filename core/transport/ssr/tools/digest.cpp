#include "transport/ssr/tools/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tarsel::transport::ssr::tools {

namespace {

template <size_t N>
std::array<uint8_t, N> HmacWith(const EVP_MD* md, std::span<const uint8_t> key,
                                std::span<const uint8_t> data) {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  static const uint8_t kEmpty = 0;
  HMAC(md, key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
       data.empty() ? &kEmpty : data.data(), data.size(), out.data(), &len);
  return out;
}

template <size_t N>
std::array<uint8_t, N> SumWith(const EVP_MD* md, std::span<const uint8_t> data) {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  return out;
}

}  // namespace

std::array<uint8_t, 16> HmacMD5(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  return HmacWith<16>(EVP_md5(), key, data);
}

std::array<uint8_t, 20> HmacSHA1(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  return HmacWith<20>(EVP_sha1(), key, data);
}

std::array<uint8_t, 16> MD5Sum(std::span<const uint8_t> data) {
  return SumWith<16>(EVP_md5(), data);
}

std::array<uint8_t, 20> SHA1Sum(std::span<const uint8_t> data) {
  return SumWith<20>(EVP_sha1(), data);
}

}  // namespace tarsel::transport::ssr::tools
