// Preparing and checking the client configuration, static key files and cipher negotiation.
#include <gtest/gtest.h>

#include "transport/openvpn/client_config.h"

namespace tarsel::transport::openvpn {
namespace {

// Enough for the config checks, which look for the BEGIN marker; the body is no real certificate.
const char* kPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// The smallest config these tests need for Prepare to succeed: host, port, CA and a username in
// place of a client certificate. Other fields stay empty so that defaults apply, and each test
// then changes just what it is about.
ClientConfig Valid() {
  ClientConfig c;
  c.RemoteHost = "vpn.example";
  c.RemotePort = 1194;
  c.CA = kPem;
  c.Username = "u";
  return c;
}

// Builds a key file with `lines` rows of 32 hex digits, 16 bytes each, so 16 rows make the
// required 256 bytes and 15 make 240. `lines` must not exceed 16, as it indexes the sixteen hex
// digits. The leading # lines and the BEGIN and END lines exercise the skipping in
// DecodeStaticKey.
std::string StaticKeyText(int lines, const char* eol = "\n") {
  std::string t = std::string("#\n# 2048 bit OpenVPN static key\n#") + eol +
                  "-----BEGIN OpenVPN Static key V1-----" + eol;
  for (int i = 0; i < lines; ++i)
    t += std::string(32, "0123456789abcdef"[i]) + eol;
  return t + "-----END OpenVPN Static key V1-----" + eol;
}

TEST(OpenVPNClientConfig, Normalisation) {
  // The first five fields are what the user wrote, the `want_` fields what Prepare must leave in
  // the config.
  struct Row {
    const char *proto, *dev, *cipher, *auth, *lzo;
    const char *want_proto, *want_dev, *want_cipher, *want_auth, *want_lzo;
  };
  // Empty inputs pin the defaults: udp, tun, AES-128-GCM and SHA256, while an empty compression
  // setting stays empty. The others cover blanks, letter case and aliases, such as "adaptive"
  // becoming "yes".
  const Row rows[] = {
      {" TCP4-Client ", "", "", "", "", "tcp", "tun", "AES-128-GCM", "SHA256", ""},
      {"udp4", "TUN", "aes-cbc", "sha-1", "adaptive", "udp", "tun", "AES-128-CBC", "SHA1", "yes"},
      {"", " tun ", "chacha20-poly1305", "sha512", "No", "udp", "tun", "CHACHA20-POLY1305",
       "SHA512", "no"},
  };
  for (const Row& r : rows) {
    ClientConfig c = Valid();
    c.Proto = r.proto;
    c.Dev = r.dev;
    c.Cipher = r.cipher;
    c.Auth = r.auth;
    c.CompLZO = r.lzo;
    // Prepare returns an Error that is true on failure, so a false result is the success case.
    ASSERT_FALSE(c.Prepare()) << r.proto;
    EXPECT_EQ(c.Proto, r.want_proto);
    EXPECT_EQ(c.Dev, r.want_dev);
    EXPECT_EQ(c.Cipher, r.want_cipher);
    EXPECT_EQ(c.Auth, r.want_auth);
    EXPECT_EQ(c.CompLZO, r.want_lzo);
  }
}

TEST(OpenVPNClientConfig, ValidationErrorsInOrder) {
  // `change` spoils a config that is otherwise valid, so the expected message can come from that
  // change alone. The lambdas capture nothing, which lets them convert to a plain function
  // pointer.
  struct Row {
    const char* name;
    void (*change)(ClientConfig&);
    const char* error;
  };
  // The rows follow the sequence of checks in Prepare. The last three pass validation and fail in
  // key decoding, hence the "parse ..." prefix that names the field.
  const Row rows[] = {
      {"no host", [](ClientConfig& c) { c.RemoteHost = " "; },
       "openvpn config requires remote host and port"},
      {"no port", [](ClientConfig& c) { c.RemotePort = 0; },
       "openvpn config requires remote host and port"},
      {"tap", [](ClientConfig& c) { c.Dev = "tap"; },
       "unsupported openvpn dev \"tap\": only dev tun is supported"},
      {"blank dev", [](ClientConfig& c) { c.Dev = "  "; },
       "unsupported openvpn dev \"\": only dev tun is supported"},
      {"udp6", [](ClientConfig& c) { c.Proto = "udp6"; },
       "unsupported openvpn proto \"udp6\": only udp and tcp are supported"},
      {"bf-cbc", [](ClientConfig& c) { c.Cipher = "BF-CBC"; },
       "unsupported openvpn cipher \"BF-CBC\": only AES-128-GCM, AES-192-GCM, AES-256-GCM, "
       "AES-128-CBC, AES-192-CBC, AES-256-CBC and CHACHA20-POLY1305 are supported"},
      {"sha-256", [](ClientConfig& c) { c.Auth = "SHA-256"; },
       "unsupported openvpn auth \"SHA-256\": only MD5, SHA1, SHA256, SHA384 and SHA512 are "
       "supported"},
      {"key direction", [](ClientConfig& c) { c.KeyDirection = "2"; },
       "unsupported openvpn key-direction \"2\": only '1' and '0' are supported"},
      {"auth and crypt, before the CA",
       [](ClientConfig& c) {
         c.TLSAuth = "x";
         c.TLSCrypt = "y";
         // The CA is emptied as well, giving this config two faults; the expected text proves that
         // the key conflict is checked first.
         c.CA = "";
       },
       "openvpn tls-auth and tls-crypt are mutually exclusive"},
      {"v2 and auth",
       [](ClientConfig& c) {
         // Pairs the v2 key with tls-auth alone: adding tls-crypt too would trip the earlier check
         // on those two and give the other message.
         c.TLSCryptV2 = "x";
         c.TLSAuth = "y";
       },
       "openvpn tls-crypt-v2 is mutually exclusive with tls-auth and tls-crypt"},
      {"no ca", [](ClientConfig& c) { c.CA = " \n"; }, "openvpn config requires inline <ca> block"},
      {"ca not pem", [](ClientConfig& c) { c.CA = "abc"; }, "inline <ca> block is not PEM"},
      {"only key", [](ClientConfig& c) { c.Key = kPem; },
       "openvpn cert and key must both be set when using client certificate auth"},
      {"cert not pem",
       [](ClientConfig& c) {
         // The key is valid here, so that the missing-half check passes and the PEM check on the
         // certificate is reached.
         c.Cert = "x";
         c.Key = kPem;
       },
       "inline <cert> block is not PEM"},
      {"key not pem",
       [](ClientConfig& c) {
         c.Cert = kPem;
         c.Key = "x";
       },
       "inline <key> block is not PEM"},
      {"no credentials", [](ClientConfig& c) { c.Username = ""; },
       "openvpn requires either cert+key or username (auth-user-pass)"},
      {"ping", [](ClientConfig& c) { c.PingInterval = std::chrono::seconds(-1); },
       "openvpn ping interval must be positive"},
      {"ping restart", [](ClientConfig& c) { c.PingRestart = std::chrono::seconds(-1); },
       "openvpn ping restart must be positive"},
      {"transition window", [](ClientConfig& c) { c.TransitionWindow = std::chrono::seconds(-1); },
       "openvpn transition window must be non-negative"},
      {"bad tls-auth key", [](ClientConfig& c) { c.TLSAuth = StaticKeyText(15); },
       "parse tls-auth key: invalid static key length 240, expected 256 bytes"},
      {"bad tls-crypt key", [](ClientConfig& c) { c.TLSCrypt = "zz"; },
       "parse tls-crypt key: encoding/hex: invalid byte at offset 0"},
      {"bad v2 key", [](ClientConfig& c) { c.TLSCryptV2 = "x"; },
       "parse tls-crypt-v2 client key: invalid tls-crypt-v2 client PEM"},
  };
  for (const Row& r : rows) {
    ClientConfig c = Valid();
    r.change(c);
    Error err = c.Prepare();
    ASSERT_TRUE(err) << r.name;
    // Compares the whole text, so rewording a message or extending the cipher or digest list in it
    // means updating these rows.
    EXPECT_EQ(err.text(), r.error) << r.name;
  }
  EXPECT_EQ(PrepareConfig(nullptr).text(), "nil openvpn client config");
  // A certificate pair and a username together are accepted; the either-or rule asks for at least
  // one of them.
  ClientConfig both = Valid();
  both.Cert = kPem;
  both.Key = kPem;
  EXPECT_FALSE(both.Prepare());
  // Valid sets a username and no password, and Prepare takes that as it is.
  ClientConfig no_password = Valid();
  EXPECT_FALSE(no_password.Prepare());
}

TEST(OpenVPNClientConfig, StaticKeyFile) {
  // CRLF line ends must decode like plain ones, since each line is trimmed before its digits are
  // joined.
  auto k = DecodeStaticKey(StaticKeyText(16, "\r\n"));
  ASSERT_TRUE(k) << k.error().text();
  ASSERT_EQ(k->size(), 256u);
  // First and last byte together show that the rows were joined in file order: digit 0 comes from
  // the first row, digit f from the sixteenth.
  EXPECT_EQ((*k)[0], 0x00);
  EXPECT_EQ((*k)[255], 0xFF);
  EXPECT_EQ(DecodeStaticKey(StaticKeyText(15)).error().text(),
            "invalid static key length 240, expected 256 bytes");
  ClientConfig c = Valid();
  c.TLSAuth = StaticKeyText(16);
  ASSERT_FALSE(c.Prepare());
  // The same key with LF ends, passed through Prepare, must land in TLSAuthKey with bytes equal to
  // those of the CRLF text above.
  EXPECT_EQ(c.TLSAuthKey, *k);
}

TEST(OpenVPNClientConfig, RemoteAddressAndTransitionWindow) {
  ClientConfig c = Valid();
  EXPECT_EQ(c.RemoteAddress(), "vpn.example:1194");
  // Set directly without another Prepare, because RemoteAddress formats the current fields on each
  // call.
  c.RemoteHost = "2001:db8::1";
  EXPECT_EQ(c.RemoteAddress(), "[2001:db8::1]:1194");
  // Nothing was configured, so the one-hour default applies.
  EXPECT_EQ(c.transitionWindow(), std::chrono::hours(1));
  // Now the same zero counts as an explicit choice and is returned unchanged.
  c.TransitionWindowSet = true;
  EXPECT_EQ(c.transitionWindow(), std::chrono::nanoseconds(0));
  // With the flag cleared again, the 5 seconds count because they are above zero, not because they
  // were marked as set.
  c.TransitionWindowSet = false;
  c.TransitionWindow = std::chrono::seconds(5);
  EXPECT_EQ(c.transitionWindow(), std::chrono::seconds(5));
}

// The server encrypts with what it pushed: rows marked "changed" used to let our fallback or
// our own cipher override the push, after which every data packet was dropped.
TEST(OpenVPNClientConfig, CipherNegotiation) {
  // `server_list` is the list the server sent and `server_cipher` the single cipher it pushed; an
  // empty value stands for not sent. `changed` has no effect on the check and just tags the
  // failure output.
  struct Row {
    const char* name;
    bool changed;
    std::vector<std::string> data_ciphers;
    const char* fallback;
    std::vector<std::string> server_list;
    const char* server_cipher;
    const char* want;  // a cipher, or the error text
  };
  // The cases vary four inputs: the client's list, its fallback, the server's list and the pushed
  // cipher. In "server order wins" both sides share two ciphers in opposite order, and the
  // server's first entry is the result. In "pushed cipher beats list" AES-128-GCM is returned
  // although the server's own list names just AES-256-GCM. Rows with a fallback beside a server
  // choice prove that the fallback neither replaces that choice nor rescues a failed match.
  const Row rows[] = {
      {"nothing pushed", false, {}, "", {}, "", "AES-128-GCM"},
      {"nothing pushed, fallback", true, {}, "aes-256-cbc", {}, "", "AES-256-CBC"},
      {"server order wins",
       false,
       {"AES-256-GCM", "CHACHA20-POLY1305"},
       "",
       {"CHACHA20-POLY1305", "AES-256-GCM"},
       "",
       "CHACHA20-POLY1305"},
      {"no common cipher",
       false,
       {"AES-256-GCM", "CHACHA20-POLY1305"},
       "",
       {"AES-128-GCM"},
       "",
       "no common data cipher between client [AES-256-GCM CHACHA20-POLY1305] and server "
       "[AES-128-GCM]"},
      {"no common cipher, fallback set",
       true,
       {"AES-256-GCM"},
       "AES-128-CBC",
       {"AES-128-GCM"},
       "",
       "no common data cipher between client [AES-256-GCM] and server [AES-128-GCM]"},
      {"pushed cipher listed",
       false,
       {"aes-256-gcm", "AES-128-GCM"},
       "",
       {},
       "aes-256-gcm",
       "AES-256-GCM"},
      {"pushed cipher beats list",
       true,
       {"AES-256-GCM", "AES-128-GCM"},
       "",
       {"AES-256-GCM"},
       "AES-128-GCM",
       "AES-128-GCM"},
      {"pushed cipher not listed, fallback set",
       true,
       {"AES-256-GCM"},
       "AES-128-GCM",
       {},
       "CHACHA20-POLY1305",
       "no common data cipher between client [AES-256-GCM] and server [CHACHA20-POLY1305]"},
      {"pushed cipher without list", false, {}, "", {}, "aes-256-cbc", "AES-256-CBC"},
      {"pushed cipher equals ours", false, {}, "", {}, "AES-128-GCM", "AES-128-GCM"},
      {"pushed cipher, fallback set", true, {}, "AES-192-GCM", {}, "aes-256-cbc", "AES-256-CBC"},
      {"pushed unsupported cipher",
       false,
       {},
       "",
       {},
       "BF-CBC",
       "server pushed unsupported cipher \"BF-CBC\""},
      {"pushed unsupported, fallback set",
       true,
       {},
       "AES-192-GCM",
       {},
       "BF-CBC",
       "server pushed unsupported cipher \"BF-CBC\""},
      {"server list only", false, {}, "", {"BF-CBC", "aes-256-gcm"}, "", "AES-256-GCM"},
      {"server list only, fallback set",
       true,
       {},
       "AES-192-GCM",
       {"AES-256-GCM"},
       "",
       "AES-256-GCM"},
      {"server list unsupported",
       true,
       {},
       "",
       {"BF-CBC"},
       "",
       "no common data cipher between client [AES-128-GCM] and server [BF-CBC]"},
  };
  for (const Row& r : rows) {
    ClientConfig c = Valid();
    c.DataCiphers = r.data_ciphers;
    c.FallbackCipher = r.fallback;
    // Needed before negotiating: it fills the empty Cipher with AES-128-GCM, which the "nothing
    // pushed" row expects back and the "server list unsupported" row expects in its error text.
    ASSERT_FALSE(c.Prepare());
    auto got = c.NegotiateCipher(r.server_list, r.server_cipher);
    // Folds success and failure into one string, so a row that expects a cipher but gets an error
    // prints that error in the mismatch.
    const std::string text = got ? *got : got.error().text();
    EXPECT_EQ(text, r.want) << r.name << (r.changed ? " (changed)" : "");
  }
}

}  // namespace
}  // namespace tarsel::transport::openvpn
