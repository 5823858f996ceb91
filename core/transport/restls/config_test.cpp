// The Restls settings: what the version hint, script and fingerprint become, the pin, and the
// refusal of every connection.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "component/ca/fingerprint.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "transport/restls/config.h"

namespace tarsel::transport::restls {
namespace {

// The mixed-case hints show that case does not matter there, and both "edge" and an empty
// fingerprint end at the default Chrome hello.
TEST(RestlsConfig, SettingsFromTheEntry) {
  struct Case {
    std::string hint, script, fingerprint;
    std::string want_error;  // empty: built
    uint16_t version;
    std::string want_script;
    std::string want_client;
  };
  const Case cases[] = {
      {"tls13", "", "", "", 0x0304, kDefaultScript, "Chrome"},
      {"TLS12", "100?50", "firefox", "", 0x0303, "100?50", "Firefox"},
      {"Tls13", "", "safari", "", 0x0304, kDefaultScript, "Safari"},
      {"tls13", "", "edge", "", 0x0304, kDefaultScript, "Chrome"},  // not a Restls browser
      {"tls11", "", "", "invalid version hint: should be either tls12 or tls13", 0, "", ""},
      {"", "", "", "invalid version hint: should be either tls12 or tls13", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint + "/" + c.fingerprint);
    auto config = NewRestlsConfig("site.example", "pw", c.hint, c.script, c.fingerprint);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error().text(), c.want_error);
      // A refused entry holds no Config, so the checks below must not dereference it.
      continue;
    }
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->VersionHint, c.version);
    EXPECT_EQ(config->Script, c.want_script);
    EXPECT_EQ(config->ClientHello.Client, c.want_client);
    EXPECT_TRUE(config->RootCAs);
    EXPECT_TRUE(config->Time);
  }
}

TEST(RestlsConfig, PinThatDoesNotParseLeavesTheSettingsAlone) {
  auto config = NewRestlsConfig("site.example", "pw", "tls13", "", "");
  ASSERT_TRUE(config);
  // An Error is true when it is set, so EXPECT_TRUE means this pin was refused and EXPECT_FALSE
  // further down means that one was taken.
  EXPECT_TRUE(SetFingerprint(*config, "chrome", ""));
  EXPECT_FALSE(config->InsecureSkipVerify);
  EXPECT_FALSE(config->VerifyConnection);
  // Sixty-four hex digits, the length of a SHA-256 digest, are enough to parse; no certificate has
  // to match them yet.
  EXPECT_FALSE(SetFingerprint(*config, std::string(64, 'a'), ""));
  EXPECT_TRUE(config->InsecureSkipVerify);
  EXPECT_TRUE(config->VerifyConnection);
}

// Returns null when the file cannot be opened or holds no PEM certificate. Otherwise the caller
// frees the result with X509_free.
X509* ReadRestlsTestCertificate(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

// A pin on the site's CA checks the leaf for a name: the pin's own name when one is given,
// otherwise the session's server name.
TEST(RestlsConfig, PinnedChainIsCheckedForTheGivenNameElseTheSessions) {
  nerovik::testing::TempDir dir("restls-pin");
  const std::string& d = dir.Path();
  // openssl x509 reads this through -extfile and gives the leaf its subject alternative name.
  dir.Write("ext", "subjectAltName=DNS:site.example\n");
  // The CA and the leaf it signs are made afresh on each run, as both are valid for one day. Error
  // output is discarded, so a failed openssl step shows up as a null certificate in the assertion
  // below.
  nerovik::testing::Shell(
      "cd '" + d +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
      "-out ca.crt -subj /CN=RestlsTestCA -days 1 2>/dev/null && openssl req -newkey ec -pkeyopt "
      "ec_paramgen_curve:P-256 -nodes -keyout site.key -out site.csr -subj /CN=site.example "
      "2>/dev/null && openssl x509 -req -in site.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
      "-out site.crt -days 1 -extfile ext 2>/dev/null");
  X509* ca = ReadRestlsTestCertificate(dir.File("ca.crt"));
  X509* leaf = ReadRestlsTestCertificate(dir.File("site.crt"));
  ASSERT_TRUE(ca && leaf);
  // The pin is on the CA, so a match alone does not settle it: the leaf must also carry the wanted
  // name, as the rejected rows show.
  const std::string ca_pin = component::ca::CalculateFingerprint(ca);
  struct Case {
    const char* pin_name;
    const char* session_name;
    bool accepted;
  } cases[] = {
      {"", "site.example", true},
      {"", "other.example", false},
      {"site.example", "other.example", true},
      {"other.example", "site.example", false},
  };
  // In the third row the pin's site.example replaces the session's other.example and the chain
  // passes; the fourth swaps the two and fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pin_name) + " / " + c.session_name);
    auto config = NewRestlsConfig("site.example", "pw", "tls13", "", "");
    ASSERT_TRUE(config);
    ASSERT_FALSE(SetFingerprint(*config, ca_pin, c.pin_name));
    const Error err = config->VerifyConnection({leaf, ca}, c.session_name);
    EXPECT_EQ(!err, c.accepted) << err.text();
  }
  X509_free(leaf);
  X509_free(ca);
}

TEST(RestlsConfig, EveryConnectionIsRefusedUntouched) {
  auto config = NewRestlsConfig("site.example", "pw", "tls13", "", "");
  ASSERT_TRUE(config);
  boost::asio::io_context ioc;
  common::net::conn::RunTask(ioc, [&]() -> common::net::conn::Task<void> {
    auto [a, b] = co_await common::net::conn::TcpPair();
    // NewRestls does not use its arguments, so a null context will do.
    auto got = co_await NewRestls(nullptr, a, &*config);
    EXPECT_FALSE(got);
    if (!got) {
      EXPECT_EQ(got.error().text(), "restls: protocol not supported by this build");
    }
    // Nothing reached the server side.
    (void)a->Close();
    std::vector<uint8_t> buf(16);
    auto r = co_await b->Read(buf);
    // Bytes written before the close would have arrived ahead of the end of the stream, so a read
    // of zero shows that no hello was sent.
    EXPECT_EQ(r.n, 0u);
  }());
}

}  // namespace
}  // namespace tarsel::transport::restls
