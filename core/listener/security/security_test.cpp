// The settings the security layer takes or refuses, with the texts a user sees: one table for
// the protocol listeners' procedure and the local proxies' form, one for the REALITY keys.
#include "listener/security/security.h"

#include <gtest/gtest.h>

#include "component/ca/keypair.h"

namespace tarsel::listener::security {
namespace {

namespace tls = component::tls;

struct Pem {
  std::string certificate;
  std::string key;
};

const Pem& TestPair() {
  static const Pem pem = [] {
    auto pair = component::ca::NewRandomTLSKeyPair("p256");
    return Pem{pair->certificate_pem, pair->key_pem};
  }();
  return pem;
}

// 32 bytes of URL-safe base64 without padding.
constexpr char kRealityKey[] = "SMvZ5HeE9QUqR6c4G9ZBwxAocUb8kvEm5lS_1hT5ZmQ";

reality::Config Reality() {
  reality::Config r;
  r.Dest = "127.0.0.1:443";
  r.PrivateKey = kRealityKey;
  r.ShortID = {""};
  r.ServerNames = {"example.com"};
  return r;
}

Settings WithCertificate() {
  Settings s;
  s.Certificate = TestPair().certificate;
  s.PrivateKey = TestPair().key;
  return s;
}

enum class Form { Protocol, ProtocolWithoutReality, Proxy };

struct Case {
  const char* name;
  Form form;
  std::function<Settings()> settings;
  // The error's text, or empty with the mode expected.
  std::string error;
  std::string mode = "";
};

TEST(SecurityLayerTest, SettingsTakenOrRefused) {
  const Modes all{.Reality = true, .TLSMirror = true, .Camouflage = true};
  const std::vector<Case> cases = {
      {"no keys: bare", Form::Protocol, [] { return Settings{}; }, "", ""},
      {"certificate and key: TLS", Form::Protocol, WithCertificate, "", "certificate"},
      {"certificate without key: no TLS", Form::Protocol,
       [] {
         Settings s;
         s.Certificate = TestPair().certificate;
         return s;
       },
       "", ""},
      {"client policy without certificate", Form::Protocol,
       [] {
         Settings s;
         s.Certificate = TestPair().certificate;
         s.ClientAuthType = "request";
         return s;
       },
       "client-auth requires certificate"},
      {"policy in upper case is none", Form::Protocol,
       [] {
         Settings s;
         s.ClientAuthType = "REQUEST";
         return s;
       },
       "", ""},
      {"client roots alone demand a certificate", Form::Protocol,
       [] {
         Settings s;
         s.ClientAuthCert = TestPair().certificate;
         return s;
       },
       "client-auth requires certificate"},
      {"certificate and REALITY", Form::Protocol,
       [] {
         Settings s = WithCertificate();
         s.RealityConfig = Reality();
         return s;
       },
       "security modes are mutually exclusive: certificate, reality"},
      {"REALITY not offered is not counted", Form::ProtocolWithoutReality,
       [] {
         Settings s = WithCertificate();
         s.RealityConfig = Reality();
         return s;
       },
       "", "certificate"},
      {"three camouflage layers", Form::Protocol,
       [] {
         Settings s;
         s.ShadowTLS = s.ResTLS = s.JLS = true;
         return s;
       },
       "security modes are mutually exclusive: shadow-tls, res-tls, jls"},
      {"all six modes", Form::Protocol,
       [] {
         Settings s = WithCertificate();
         s.RealityConfig = Reality();
         s.TLSMirror = s.ShadowTLS = s.ResTLS = s.JLS = true;
         return s;
       },
       "security modes are mutually exclusive: certificate, reality, tlsmirror, shadow-tls, "
       "res-tls, jls"},
      {"ShadowTLS has no default version", Form::Protocol,
       [] {
         Settings s;
         s.ShadowTLS = true;
         return s;
       },
       "shadow-tls: unknown protocol version: 0"},
      {"ShadowTLS version 3 without users", Form::Protocol,
       [] {
         Settings s;
         s.ShadowTLS = true;
         s.ShadowTLSLayer.Version = 3;
         s.ShadowTLSLayer.Handshake.Dest = "127.0.0.1:443";
         return s;
       },
       "shadow-tls: at least one user is required"},
      {"ShadowTLS version 2 without a site", Form::Protocol,
       [] {
         Settings s;
         s.ShadowTLS = true;
         s.ShadowTLSLayer.Version = 2;
         return s;
       },
       "shadow-tls: missing default handshake information"},
      {"ShadowTLS version 3 wildcard in upper case is off", Form::Protocol,
       [] {
         Settings s;
         s.ShadowTLS = true;
         s.ShadowTLSLayer.Version = 3;
         s.ShadowTLSLayer.Users = {{"u", "p"}};
         s.ShadowTLSLayer.WildcardSNI = "ALL";
         return s;
       },
       "shadow-tls: missing default handshake information"},
      {"ShadowTLS version 3 wildcard for authenticated clients needs no site", Form::Protocol,
       [] {
         Settings s;
         s.ShadowTLS = true;
         s.ShadowTLSLayer.Version = 3;
         s.ShadowTLSLayer.Users = {{"u", "p"}};
         s.ShadowTLSLayer.WildcardSNI = "authed";
         return s;
       },
       "", "shadow-tls"},
      {"ShadowTLS site per name without a destination", Form::Protocol,
       [] {
         Settings s;
         s.ShadowTLS = true;
         s.ShadowTLSLayer.Version = 2;
         s.ShadowTLSLayer.Handshake.Dest = "127.0.0.1:443";
         s.ShadowTLSLayer.HandshakeForServerName["a.test"] = {};
         return s;
       },
       "shadow-tls: invalid handshake for server name \"a.test\""},
      {"ShadowTLS version 1 ignores sites per name", Form::Protocol,
       [] {
         Settings s;
         s.ShadowTLS = true;
         s.ShadowTLSLayer.Version = 1;
         s.ShadowTLSLayer.Handshake.Dest = "127.0.0.1:443";
         s.ShadowTLSLayer.HandshakeForServerName["a.test"] = {};
         return s;
       },
       "", "shadow-tls"},
      {"Restls is named", Form::Protocol,
       [] {
         Settings s;
         s.ResTLS = true;
         return s;
       },
       "res-tls is not supported by this build"},
      {"JLS without a site", Form::Protocol,
       [] {
         Settings s;
         s.JLS = true;
         s.JLSLayer.Users = {{"u", "p"}};
         return s;
       },
       "jls: dest is required"},
      {"JLS site without a port", Form::Protocol,
       [] {
         Settings s;
         s.JLS = true;
         s.JLSLayer.Dest = "site.test";
         s.JLSLayer.Users = {{"u", "p"}};
         return s;
       },
       "jls: invalid dest address: address site.test: missing port in address"},
      {"JLS without users", Form::Protocol,
       [] {
         Settings s;
         s.JLS = true;
         s.JLSLayer.Dest = "site.test:443";
         return s;
       },
       "jls: at least one user is required"},
      {"JLS user without a password", Form::Protocol,
       [] {
         Settings s;
         s.JLS = true;
         s.JLSLayer.Dest = "site.test:443";
         s.JLSLayer.Users = {{"u", "p"}, {"v", ""}};
         return s;
       },
       "jls: password is required"},
      {"JLS", Form::Protocol,
       [] {
         Settings s;
         s.JLS = true;
         s.JLSLayer.Dest = "site.test:443";
         s.JLSLayer.Users = {{"u", "p"}};
         return s;
       },
       "", "jls"},
      {"TLSMirror needs its site", Form::Protocol,
       [] {
         Settings s;
         s.TLSMirror = true;
         s.TLSMirrorLayer.PrimaryKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
         return s;
       },
       "tlsmirror: dest is required"},
      {"TLSMirror with a key of 31 bytes", Form::Protocol,
       [] {
         Settings s;
         s.TLSMirror = true;
         s.TLSMirrorLayer.Dest = "127.0.0.1:443";
         s.TLSMirrorLayer.PrimaryKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
         return s;
       },
       "tlsmirror primary key must be standard base64 and decode to 32 bytes"},
      {"TLSMirror with enrolment", Form::Protocol,
       [] {
         Settings s;
         s.TLSMirror = true;
         s.TLSMirrorLayer.Dest = "127.0.0.1:443";
         s.TLSMirrorLayer.PrimaryKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
         s.TLSMirrorLayer.ConnectionEnrolment.emplace();
         return s;
       },
       "", "tlsmirror"},
      {"TLSMirror with key and site", Form::Protocol,
       [] {
         Settings s;
         s.TLSMirror = true;
         s.TLSMirrorLayer.Dest = "127.0.0.1:443";
         s.TLSMirrorLayer.PrimaryKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
         return s;
       },
       "", "tlsmirror"},
      {"ECH keys with a certificate", Form::Protocol,
       [] {
         Settings s = WithCertificate();
         s.EchKey = "-----BEGIN ECH KEYS-----\nAA==\n-----END ECH KEYS-----\n";
         return s;
       },
       "ech-key is not supported by this build"},
      {"ECH keys without a certificate are not read", Form::Protocol,
       [] {
         Settings s;
         s.EchKey = "not even read";
         return s;
       },
       "", ""},
      {"verifying policy with unreadable roots", Form::Protocol,
       [] {
         Settings s = WithCertificate();
         s.ClientAuthType = "verify-if-given";
         s.ClientAuthCert = "no-such-roots.pem";
         return s;
       },
       "parse certificate failed, maybe format error:invalid certificate: no-such-roots.pem, or "
       "path error: "},
      {"non-verifying policy does not read the roots", Form::Protocol,
       [] {
         Settings s = WithCertificate();
         s.ClientAuthType = "require-any";
         s.ClientAuthCert = "no-such-roots.pem";
         return s;
       },
       "", "certificate"},
      {"unreadable certificate", Form::Protocol,
       [] {
         Settings s;
         s.Certificate = "no-such.crt";
         s.PrivateKey = "no-such.key";
         return s;
       },
       "parse certificate failed, maybe format error:tls: failed to find any PEM data in "
       "certificate input, or path error: "},
      {"proxy: REALITY", Form::Proxy,
       [] {
         Settings s;
         s.RealityConfig = Reality();
         return s;
       },
       "", "reality"},
      {"proxy: certificate with REALITY", Form::Proxy,
       [] {
         Settings s = WithCertificate();
         s.RealityConfig = Reality();
         return s;
       },
       "certificate is unavailable in reality"},
      {"proxy: client policy with REALITY", Form::Proxy,
       [] {
         Settings s;
         s.RealityConfig = Reality();
         s.ClientAuthType = "require-any";
         return s;
       },
       "client-auth is unavailable in reality"},
      {"proxy: client policy without certificate", Form::Proxy,
       [] {
         Settings s;
         s.ClientAuthType = "require-and-verify";
         return s;
       },
       "client-auth requires certificate"},
      {"proxy: certificate", Form::Proxy, WithCertificate, "", "certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Layer> layer = Error::New("not run");
    switch (c.form) {
      case Form::Protocol:
        layer = New(c.settings(), nullptr, all);
        break;
      case Form::ProtocolWithoutReality:
        layer = New(c.settings(), nullptr, Modes{.Camouflage = true});
        break;
      case Form::Proxy:
        layer = NewForProxy(c.settings(), nullptr);
        break;
    }
    if (c.error.empty()) {
      ASSERT_TRUE(layer) << layer.error().text();
      EXPECT_EQ(layer->Mode(), c.mode);
    } else {
      ASSERT_FALSE(layer);
      EXPECT_EQ(layer.error().text().substr(0, c.error.size()), c.error);
    }
  }
}

TEST(SecurityLayerTest, RealityKeysTakenOrRefused) {
  struct KeyCase {
    const char* name;
    std::string private_key;
    std::vector<std::string> short_ids;
    std::string error;
  };
  const std::vector<KeyCase> cases = {
      {"16 digits", kRealityKey, {"0123456789abcdef"}, ""},
      {"empty id", kRealityKey, {""}, ""},
      {"18 digits",
       kRealityKey,
       {"00", "0123456789abcdef01"},
       "invalid short_id[1]: 0123456789abcdef01"},
      {"17 digits",
       kRealityKey,
       {"0123456789abcdef0"},
       "decode short_id[0] '0123456789abcdef0': encoding/hex: odd length hex string"},
      {"3 digits",
       kRealityKey,
       {"abc"},
       "decode short_id[0] 'abc': encoding/hex: odd length hex string"},
      {"not hexadecimal",
       kRealityKey,
       {"0g"},
       "decode short_id[0] '0g': encoding/hex: invalid byte: U+0067 'g'"},
      {"key not base64",
       "SMvZ!HeE",
       {""},
       "decode private key: illegal base64 data at input byte 4"},
      {"key of 31 bytes",
       "SMvZ5HeE9QUqR6c4G9ZBwxAocUb8kvEm5lS_1hT5Zm",
       {""},
       "invalid private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reality::Config config = Reality();
    config.PrivateKey = c.private_key;
    config.ShortID = c.short_ids;
    auto built = reality::Builder::Build(config, nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(built) << built.error().text();
    } else {
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error().text(), c.error);
    }
  }
}

TEST(SecurityLayerTest, ShortIdsArePaddedWithZeros) {
  reality::Config config = Reality();
  config.ShortID = {"", "ab", "ab00", "abcdef0123456789"};
  config.MaxTimeDifference = 60000000;
  auto built = reality::Builder::Build(config, nullptr);
  ASSERT_TRUE(built) << built.error().text();
  const auto& server = (*built)->ServerConfig();
  ASSERT_EQ(server.ShortIds.size(), 4u);
  EXPECT_EQ(server.ShortIds[0], (std::array<uint8_t, 8>{}));
  EXPECT_EQ(server.ShortIds[1], (std::array<uint8_t, 8>{0xab}));
  EXPECT_EQ(server.ShortIds[1], server.ShortIds[2]);
  EXPECT_EQ(server.ShortIds[3],
            (std::array<uint8_t, 8>{0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89}));
  EXPECT_EQ(server.MaxTimeDiff, std::chrono::minutes(1));
}

TEST(SecurityLayerTest, ClientAuthPolicyTable) {
  const std::vector<std::tuple<std::string, std::string, tls::ClientAuthType>> cases = {
      {"", "", tls::ClientAuthType::NoClientCert},
      {"request", "", tls::ClientAuthType::RequestClientCert},
      {"require-any", "", tls::ClientAuthType::RequireAnyClientCert},
      {"verify-if-given", "", tls::ClientAuthType::VerifyClientCertIfGiven},
      {"require-and-verify", "", tls::ClientAuthType::RequireAndVerifyClientCert},
      {"Require-Any", "", tls::ClientAuthType::NoClientCert},
      {"", "roots", tls::ClientAuthType::RequireAndVerifyClientCert},
      {"bogus", "roots", tls::ClientAuthType::RequireAndVerifyClientCert},
      {"request", "roots", tls::ClientAuthType::RequestClientCert},
  };
  for (const auto& [type, cert, want] : cases) {
    EXPECT_EQ(ClientAuthPolicy(type, cert), want) << type << " / " << cert;
  }
}

}  // namespace
}  // namespace tarsel::listener::security
