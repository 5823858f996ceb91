#pragma once
// The HMAC digests OpenVPN names ("auth"), and HMAC computations over them.
#include <openssl/types.h>

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::openvpn {

struct Digest {
  const EVP_MD* md = nullptr;
  size_t size = 0;
};

// "MD5" 16, "SHA1" 20, "SHA256" 32, "SHA384" 48, "SHA512" 64 bytes; names match exactly.
Result<Digest> newDataChannelAuth(std::string_view name);

using Bytes = std::span<const uint8_t>;

// One HMAC over the parts in order; writes digest.size bytes to out.
void HmacSum(const Digest& digest, Bytes key, std::initializer_list<Bytes> parts, uint8_t* out);

// Keyed HMAC states for reuse, so the per-packet path does not key a state every time. Each
// caller takes its own state for the length of one computation.
class HmacPool {
 public:
  HmacPool() = default;
  HmacPool(const Digest& digest, Bytes key);
  HmacPool(const HmacPool&) = delete;
  HmacPool& operator=(const HmacPool&) = delete;
  ~HmacPool();

  // Writes the digest.size tag bytes of the HMAC over the parts to out.
  void Sum(std::initializer_list<Bytes> parts, uint8_t* out);

 private:
  EVP_MAC_CTX* Take();
  void Give(EVP_MAC_CTX* ctx);

  Digest digest_;
  std::vector<uint8_t> key_;
  std::mutex mu_;
  std::vector<EVP_MAC_CTX*> free_;
};

// Compares without an early exit.
bool ConstantTimeEqual(Bytes a, Bytes b);

}  // namespace tarsel::transport::openvpn
