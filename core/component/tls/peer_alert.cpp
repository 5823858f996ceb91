#include "component/tls/peer_alert.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <string>

namespace tarsel::component::tls {

const Error& PeerAlert(uint8_t alert) {
  static const std::array<Error, 256> alerts = [] {
    std::array<Error, 256> a;
    for (size_t i = 0; i < a.size(); ++i)
      a[i] = Error::New("tls: peer sent alert " + std::to_string(i));
    return a;
  }();
  return alerts[alert];
}

std::optional<uint8_t> ReceivedAlert(unsigned long openssl_error) {
  // OpenSSL reports a received alert as the reason SSL_AD_REASON_OFFSET + its number.
  const int reason = ERR_GET_REASON(openssl_error);
  if (ERR_GET_LIB(openssl_error) != ERR_LIB_SSL || reason < SSL_AD_REASON_OFFSET ||
      reason > SSL_AD_REASON_OFFSET + 255)
    return std::nullopt;
  return static_cast<uint8_t>(reason - SSL_AD_REASON_OFFSET);
}

}  // namespace tarsel::component::tls
