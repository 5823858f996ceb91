/*
 * Feeds the program block by block into an OpenSSL digest and writes the result as hexadecimal
 * text. Success leaves the program read to its end, the state in which CoreProcessSlot::StartCore
 * expects it.
 */
#include "helper/service/hub/core_digest.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace helper::service::hub {

std::string Sha256OfProgram(platform::process::PinnedExecutable* program) {
  if (program == nullptr) return {};
  // The deleter frees the context on each of the early returns below.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  std::array<char, 4096> block;
  for (;;) {
    platform::process::ReadResult r = program->Read(block);
    if (r.error) return {};
    if (r.size == 0) break;
    if (EVP_DigestUpdate(ctx.get(), block.data(), r.size) != 1) return {};
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3f becomes "3f".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

}  // namespace helper::service::hub
