#include "transport/shadowtls/client_hello.h"

#include <gtest/gtest.h>

#include "transport/shadowtls/client.h"
#include "transport/shadowtls/record.h"

namespace tarsel::transport::shadowtls {
namespace {

// A ClientHello record with a 32-byte session id and `extensions` (raw block, no length).
Bytes ClientHelloRecord(const Bytes& extensions, bool with_extension_block = true) {
  Bytes m = {1, 0, 0, 0, 0x03, 0x03};
  m.insert(m.end(), 32, 0x11);  // random
  m.push_back(32);
  m.insert(m.end(), 32, 0);  // session id
  m.insert(m.end(), {0x00, 0x02, 0x13, 0x01, 0x01, 0x00});
  if (with_extension_block) {
    m.push_back(static_cast<uint8_t>(extensions.size() >> 8));
    m.push_back(static_cast<uint8_t>(extensions.size()));
    m.insert(m.end(), extensions.begin(), extensions.end());
  }
  const size_t length = m.size() - 4;
  m[1] = static_cast<uint8_t>(length >> 16);
  m[2] = static_cast<uint8_t>(length >> 8);
  m[3] = static_cast<uint8_t>(length);
  Bytes r = {kHandshake, 3, 1, static_cast<uint8_t>(m.size() >> 8), static_cast<uint8_t>(m.size())};
  r.insert(r.end(), m.begin(), m.end());
  return r;
}

Bytes ServerNameExtension(const std::string& name, uint8_t type = 0) {
  const size_t entry = 3 + name.size();
  Bytes e = {0x00,
             0x00,
             static_cast<uint8_t>((entry + 2) >> 8),
             static_cast<uint8_t>(entry + 2),
             static_cast<uint8_t>(entry >> 8),
             static_cast<uint8_t>(entry),
             type,
             static_cast<uint8_t>(name.size() >> 8),
             static_cast<uint8_t>(name.size())};
  e.insert(e.end(), name.begin(), name.end());
  return e;
}

TEST(ShadowTLSClientHello, ExtractServerName) {
  const Bytes alpn = {0x00, 0x10, 0x00, 0x05, 0x00, 0x03, 0x02, 'h', '2'};
  Bytes sni_after_alpn = alpn;
  const Bytes sni = ServerNameExtension("www.example.org");
  sni_after_alpn.insert(sni_after_alpn.end(), sni.begin(), sni.end());
  Bytes overlong = ServerNameExtension("a.test");
  overlong[3] += 10;
  struct Case {
    const char* name;
    Bytes record;
    const char* want;  // a name, or the error text
    bool ok;
  } cases[] = {
      {"plain", ClientHelloRecord(sni), "www.example.org", true},
      {"after another extension", ClientHelloRecord(sni_after_alpn), "www.example.org", true},
      {"no extensions block", ClientHelloRecord({}, false), "shadow-tls: ClientHello has no SNI",
       false},
      {"no server_name", ClientHelloRecord(alpn), "shadow-tls: ClientHello has no SNI", false},
      {"entry of another type", ClientHelloRecord(ServerNameExtension("x.test", 1)),
       "shadow-tls: ClientHello has no host name", false},
      {"extension longer than its block", ClientHelloRecord(overlong), "unexpected EOF", false},
      {"not a handshake", Bytes{23, 3, 3, 0, 4, 1, 0, 0, 0}, "shadow-tls: invalid ClientHello",
       false},
  };
  for (const Case& c : cases) {
    Result<std::string> got = ExtractServerName(c.record);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().text(), c.want) << c.name;
    }
  }
  Bytes cut = ClientHelloRecord(sni);
  cut.resize(cut.size() - 3);
  EXPECT_TRUE(Is(ExtractServerName(cut).error(), kUnexpectedEOF));
}

// The client's session id generator and the server's check agree: the tag covers the whole
// hello with the tag bytes zero, and the first user whose password matches is the one found.
TEST(ShadowTLSClientHello, SessionIdTagIdentifiesTheUser) {
  Bytes record = ClientHelloRecord(ServerNameExtension("cdn.test"));
  const std::span<uint8_t> message = std::span(record).subspan(kHeaderSize);
  Bytes session_id(32);
  ASSERT_FALSE(GenerateSessionID("bob-secret")(message, session_id));
  EXPECT_EQ(session_id.size(), 32u);
  std::copy(session_id.begin(), session_id.end(), record.begin() + 44);

  const std::vector<User> users = {
      {"alice", "alice-secret"}, {"bob", "bob-secret"}, {"bob-again", "bob-secret"}};
  Result<size_t> found = VerifyClientHello(record, users);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(*found, 1u);

  struct Case {
    const char* name;
    size_t at;
    const char* error;
  } cases[] = {
      {"a byte of the random", 20, "shadow-tls: ClientHello HMAC mismatch"},
      {"the tag", 74, "shadow-tls: ClientHello HMAC mismatch"},
      {"a byte after the session id", 80, "shadow-tls: ClientHello HMAC mismatch"},
      {"the session id length", 43, "shadow-tls: unexpected session ID length"},
      {"the handshake type", 5, "shadow-tls: unexpected ClientHello record"},
  };
  for (const Case& c : cases) {
    Bytes changed = record;
    changed[c.at] ^= 0x01;
    Result<size_t> got = VerifyClientHello(changed, users);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().text(), c.error) << c.name;
  }
  EXPECT_TRUE(Is(VerifyClientHello(std::span(record).first(75), users).error(), kUnexpectedEOF));
  EXPECT_EQ(GenerateSessionID("x")(message.first(70), session_id).text(),
            "shadow-tls: unexpected ClientHello length");
}

}  // namespace
}  // namespace tarsel::transport::shadowtls
