// The "vmess" proxy entry: cipher names (lower-cased, unknown ones refused with the value),
// the transports this build does not have refused by name, and the TLS look-alike layers.
#include <gtest/gtest.h>

#include "adapter/outbound/entry_for_test.h"
#include "adapter/outbound/register.h"
#include "adapter/parser.h"
#include "common/structure/value.h"

namespace tarsel::adapter::outbound {
namespace {

auto ParseVmess(const std::string& fields) {
  return ParseEntryForTest(R"({"name":"v","type":"vmess","server":"127.0.0.1","port":443,)"
                           R"("uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":0)" +
                           fields + "}");
}

TEST(VmessEntry, CipherAndNetworkChecks) {
  struct Case {
    std::string fields;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {R"(,"cipher":"AES-128-GCM")", ""},
      {R"(,"cipher":"auto","alterId":4)", ""},
      {R"(,"cipher":"zero","network":"ws","tls":true)", ""},
      {R"(,"cipher":"aes-256-gcm")", "vmess: unsupported security type: aes-256-gcm"},
      {R"(,"cipher":"")", "vmess: unsupported security type: "},
      {R"(,"cipher":"auto","network":"kcp","mkcp-opts":{"mtu":1200,"seed":"s","header":"dtls"})",
       ""},
      {R"(,"cipher":"auto","network":"mkcp","tls":true,"shadow-tls-opts":{"password":"p","version":3})",
       "ShadowTLS only supports TCP transports"},
      {R"(,"cipher":"auto","network":"kcp","tls":true,)"
       R"("reality-opts":{"public-key":"SdQmg4ihPyCmVgtvwXFSyf6qr7EvEcWdZf6HSUkvfXo","short-id":"01"})",
       ""},
      {R"(,"cipher":"auto","network":"mekya","tls":true)", ""},
      {R"(,"cipher":"auto","network":"mekya","mekya-opts":{"url":"//cdn.test/m","kcp":{"seed":"s"}})",
       ""},
      {R"(,"cipher":"auto","network":"mekya","mekya-opts":{"url":"http://cdn.test/m"})",
       "mekya: unsupported url scheme \"http\""},
      {R"(,"cipher":"auto","network":"mekya","mekya-opts":{"url":"cdn.test"})",
       "mekya: empty url host"},
      {R"(,"cipher":"auto","tls":true,"shadow-tls-opts":{"password":"p","version":3})", ""},
      {R"(,"cipher":"auto","shadow-tls-opts":{"password":"p"})", "ShadowTLS requires TLS"},
      // "jls-opts" is read: it must not quietly become plain TLS.
      {R"(,"cipher":"auto","tls":true,"jls-opts":{"username":"u","password":"p"})", ""},
      {R"(,"cipher":"auto","jls-opts":{"username":"u","password":"p"})", "JLS requires TLS"},
      {R"(,"cipher":"auto","tls":true,"jls-opts":{"username":"u"})",
       "'jls-opts' has unset fields: password"},
      {R"(,"cipher":"auto","tls":true,"shadow-tls-opts":{"version":5})",
       "shadow-tls: unknown protocol version: 5"},
      {R"(,"cipher":"zero","tls":true,"tlsmirror-opts":{"primary-key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})",
       ""},
      {R"(,"cipher":"zero","tlsmirror-opts":{"primary-key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})",
       "TLSMirror requires TLS"},
      {R"(,"cipher":"zero","tls":true,"network":"ws","tlsmirror-opts":{"primary-key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})",
       "vmess: tlsmirror-opts over network ws is not supported by this build"},
      {R"(,"cipher":"zero","tls":true,"tlsmirror-opts":{"primary-key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
       R"("connection-enrolment":{"primary-ingress-outbound":"a"}})",
       ""},
      {R"(,"cipher":"zero","tls":true,"tlsmirror-opts":{"primary-key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
       R"("embedded-traffic-generator":{"steps":[{"host":"a.test","path":"/","next-step":[{"weight":1}]}]}})",
       ""},
      {R"(,"cipher":"zero","tls":true,"tlsmirror-opts":{"primary-key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},)"
       R"("shadow-tls-opts":{"password":"p","version":3})",
       "security modes are mutually exclusive: ShadowTLS, TLSMirror"},
      {R"(,"cipher":"zero","tls":true,"tlsmirror-opts":{"primary-key":"AAEC"})",
       "tlsmirror primary key must be standard base64 and decode to 32 bytes"},
      // Without a primary key the block is off.
      {R"(,"cipher":"zero","tlsmirror-opts":{"sequence-watermarking-enabled":true})", ""},
  };
  for (const Case& c : cases) {
    auto proxy = ParseVmess(c.fields);
    if (c.error.empty()) {
      EXPECT_TRUE(proxy.ok()) << c.fields << ": " << proxy.error().text();
    } else {
      ASSERT_FALSE(proxy.ok()) << c.fields;
      EXPECT_NE(proxy.error().text().find(c.error), std::string::npos)
          << c.fields << ": " << proxy.error().text();
    }
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
