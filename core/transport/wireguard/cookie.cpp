#include "transport/wireguard/cookie.h"

#include <openssl/crypto.h>

#include <string_view>

namespace tarsel::transport::wireguard {
namespace {

Bytes Label(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// mac1 covers everything before it, mac2 everything before mac2.
size_t Mac1Offset(std::span<const uint8_t> message) {
  return message.size() - 32;
}
size_t Mac2Offset(std::span<const uint8_t> message) {
  return message.size() - 16;
}

bool SameMac(const Mac& a, const uint8_t* b) {
  return CRYPTO_memcmp(a.data(), b, 16) == 0;
}

}  // namespace

CookieChecker::CookieChecker(const Key& own_public)
    : mac1_key_(Hash({Label("mac1----"), own_public})),
      cookie_key_(Hash({Label("cookie--"), own_public})) {}

bool CookieChecker::CheckMac1(std::span<const uint8_t> message) const {
  if (message.size() < 32) return false;
  const size_t at = Mac1Offset(message);
  return SameMac(KeyedMac(mac1_key_, message.first(at)), message.data() + at);
}

Mac CookieChecker::CookieFor(std::span<const uint8_t> source, SteadyTime now) {
  if (!secret_made_ || now - *secret_made_ >= kCookieLifetime) {
    RandomBytes(secret_);
    secret_made_ = now;
  }
  return KeyedMac(secret_, source);
}

bool CookieChecker::CheckMac2(std::span<const uint8_t> message, std::span<const uint8_t> source,
                              SteadyTime now) {
  if (message.size() < 32 || !secret_made_ || now - *secret_made_ >= kCookieLifetime) return false;
  const Mac cookie = CookieFor(source, now);
  const size_t at = Mac2Offset(message);
  return SameMac(KeyedMac(cookie, message.first(at)), message.data() + at);
}

CookieReply CookieChecker::MakeReply(std::span<const uint8_t> message, uint32_t receiver,
                                     std::span<const uint8_t> source, SteadyTime now) {
  CookieReply reply;
  reply.receiver = receiver;
  RandomBytes(reply.nonce);
  const Mac cookie = CookieFor(source, now);
  XAeadSeal(cookie_key_, reply.nonce, cookie, message.subspan(Mac1Offset(message), 16),
            reply.encrypted_cookie.data());
  return reply;
}

CookieGenerator::CookieGenerator(const Key& peer_public)
    : mac1_key_(Hash({Label("mac1----"), peer_public})),
      cookie_key_(Hash({Label("cookie--"), peer_public})) {}

void CookieGenerator::AddMacs(std::span<uint8_t> message, SteadyTime now) {
  const size_t mac1_at = Mac1Offset(message), mac2_at = Mac2Offset(message);
  const Mac mac1 = KeyedMac(mac1_key_, message.first(mac1_at));
  std::copy(mac1.begin(), mac1.end(), message.begin() + mac1_at);
  last_mac1_ = mac1;
  Mac mac2{};
  // A cookie is used a little less long than the responder keeps its secret.
  if (cookie_time_ && now - *cookie_time_ < kCookieLifetime - std::chrono::seconds(5))
    mac2 = KeyedMac(cookie_, message.first(mac2_at));
  std::copy(mac2.begin(), mac2.end(), message.begin() + mac2_at);
}

bool CookieGenerator::ConsumeReply(const CookieReply& reply, SteadyTime now) {
  if (!last_mac1_) return false;
  Mac cookie;
  if (!XAeadOpen(cookie_key_, reply.nonce, reply.encrypted_cookie, *last_mac1_, cookie.data()))
    return false;
  cookie_ = cookie;
  cookie_time_ = now;
  return true;
}

}  // namespace tarsel::transport::wireguard
