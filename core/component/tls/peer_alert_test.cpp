// Which OpenSSL error codes are alerts received from the peer, and that each alert is one
// error value however often it is asked for.
#include "component/tls/peer_alert.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tarsel::component::tls {
namespace {

TEST(PeerAlert, ReceivedAlertsAreToldFromOtherFailures) {
  struct Case {
    const char* name;
    unsigned long code;
    std::optional<uint8_t> alert;
  };
  const Case cases[] = {
      {"access denied", ERR_PACK(ERR_LIB_SSL, 0, SSL_R_TLSV1_ALERT_ACCESS_DENIED), 49},
      {"bad certificate", ERR_PACK(ERR_LIB_SSL, 0, SSL_R_SSLV3_ALERT_BAD_CERTIFICATE), 42},
      {"certificate required", ERR_PACK(ERR_LIB_SSL, 0, SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED),
       116},
      {"a failure of our own", ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED), {}},
      {"another library's reason in the alert range", ERR_PACK(ERR_LIB_X509, 0, 1049), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReceivedAlert(c.code), c.alert);
  }
  EXPECT_EQ(PeerAlert(49), PeerAlert(49));
  EXPECT_FALSE(PeerAlert(49) == PeerAlert(42));
}

}  // namespace
}  // namespace tarsel::component::tls
