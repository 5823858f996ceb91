// The engine's TLS 1.3 client against openssl s_server and nginx: every cipher suite, both
// key shares and a HelloRetryRequest, ALPN, the exporter compared with the server's,
// resumption with a ticket, a key update, client certificates, and refused certificates.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/ca/cert_pool.h"
#include "component/tls/engine/conn.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/handshake/key_schedule.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::component::tls::engine {
namespace {

namespace nc = common::net::conn;
namespace hs = handshake;
using nerovik::testing::PeerProcess;
using nerovik::testing::TempDir;

// What one Exchange saw. Fields are filled in as the connection gets that far, so after a failed
// handshake everything but err keeps its default.
struct Outcome {
  Error err;
  std::string response;
  uint16_t suite = 0;
  std::string alpn;
  bool resumed = false;
  std::string exported;  // hexadecimal
  uint16_t version = 0;
};

// Two upper-case digits for each byte, high half first: 0x4F gives "4F". Both sides of the
// exporter comparison pass through here, so the case of the digits cannot make them differ.
std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t x : b) {
    out += digits[x >> 4];
    out += digits[x & 15];
  }
  return out;
}

// Connects, sends `request` and reads until the server closes (or `until` appears).
Outcome Exchange(uint16_t port, ca::TLSConfigPtr config, hs::HelloLayout layout,
                 const std::string& request, const std::string& until = "",
                 bool update_keys = false) {
  boost::asio::io_context ioc;
  // The coroutine goes on using the closure and the arguments it refers to, which holds because
  // RunTask brings the task to its end, and its result back, within this one expression.
  return nc::RunTask(ioc, [&]() -> nc::Task<Outcome> {
    Outcome out;
    out.version = 0;
    auto tcp = co_await nc::DialTcp({boost::asio::ip::make_address("127.0.0.1"), port});
    if (!tcp) {
      out.err = tcp.error();
      co_return out;
    }
    auto tls = Client(*tcp, config, layout);
    // Left null, which makes HandshakeContext run the handshake without a guard.
    context::cancel::ContextPtr no_context;
    if ((out.err = co_await tls->HandshakeContext(no_context))) co_return out;
    out.suite = tls->State().CipherSuiteId();
    out.version = tls->State().Version();
    out.alpn = tls->State().NegotiatedProtocol();
    out.resumed = tls->State().Resumed();
    auto exported = tls->State().ExportKeyingMaterial("EXPERIMENTAL nerovik", {}, 20);
    // A failed export leaves the field empty instead of ending the exchange; 20 bytes give 40
    // digits.
    if (exported) out.exported = Hex(*exported);
    if (update_keys) {
      // Asking the server as well changes the keys in both directions before the request, so a
      // good response shows that the new keys work both ways.
      if ((out.err = co_await tls->UpdateKeys(true))) co_return out;
    }
    nc::IoResult w = co_await tls->Write(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
    if ((out.err = w.err)) co_return out;
    std::vector<uint8_t> buf(4096);
    for (;;) {
      nc::IoResult r = co_await tls->Read(buf);
      out.response.append(reinterpret_cast<const char*>(buf.data()), r.n);
      // The search covers the whole response so far, so `until` is found even when it is split
      // between two reads.
      if (!until.empty() && out.response.find(until) != std::string::npos) break;
      if (r.err) {
        // The end of the stream is the normal way out. Another error goes into the outcome, and
        // what was read before it is kept.
        if (!Is(r.err, nc::kEOF)) out.err = r.err;
        break;
      }
    }
    tls->Close();
    co_return out;
  }());
}

// Gives each test a directory of its own with a throwaway authority and three certificates signed
// by it: an ECDSA and an RSA one for servers and one for a client. Tests start servers with
// SServer and connect with a Config that trusts only this authority.
class EngineInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nerovik::testing::FindProgram("openssl").empty()) GTEST_SKIP() << "needs openssl";
    const std::string& d = dir_.Path();
    // The IP entry is there for the test that uses the address as the server name; the DNS entry
    // serves the default name of Config.
    dir_.Write("ext", "subjectAltName=DNS:test.local,IP:127.0.0.1\n");
    dir_.Write("client_ext", "extendedKeyUsage=clientAuth\n");
    // Order matters: the authority's key and certificate are made first, because each x509 command
    // signs with them, and each request has to exist before it is signed.
    std::vector<std::string> script = {
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
            "/ca.key -out " + d + "/ca.crt -subj /CN=NerovikTestCA -days 2",
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
            "/ec.key -out " + d + "/ec.csr -subj /CN=test.local",
        "openssl x509 -req -in " + d + "/ec.csr -CA " + d + "/ca.crt -CAkey " + d +
            "/ca.key -CAcreateserial -out " + d + "/ec.crt -days 2 -extfile " + d + "/ext",
        "openssl req -newkey rsa:2048 -nodes -keyout " + d + "/rsa.key -out " + d +
            "/rsa.csr -subj /CN=test.local",
        "openssl x509 -req -in " + d + "/rsa.csr -CA " + d + "/ca.crt -CAkey " + d +
            "/ca.key -CAcreateserial -out " + d + "/rsa.crt -days 2 -extfile " + d + "/ext",
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
            "/client.key -out " + d + "/client.csr -subj /CN=nerovik-client",
        "openssl x509 -req -in " + d + "/client.csr -CA " + d + "/ca.crt -CAkey " + d +
            "/ca.key -CAcreateserial -out " + d + "/client.crt -days 2 -extfile " + d +
            "/client_ext",
    };
    // The programs' output is thrown away, so the command itself is printed when a step fails.
    for (const auto& cmd : script)
      ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
    roots_ = ca::NewCertPool();
    ASSERT_EQ(ca::AppendCertsFromPEM(roots_.get(), dir_.Read("ca.crt")), 1);
  }

  // s_server with TLS 1.3 only on a free port; `extra` adds flags. Its output goes to `log`.
  std::unique_ptr<PeerProcess> SServer(uint16_t port, const std::string& key,
                                       std::vector<std::string> extra,
                                       const std::string& log = "/dev/null",
                                       const std::string& version = "-tls1_3") {
    // With -www the server answers a GET with a status page that describes the session. The tests
    // look for its text to learn what the server saw.
    std::vector<std::string> argv = {"openssl", "s_server",
                                     "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-cert",   dir_.File(key + ".crt"),
                                     "-key",    dir_.File(key + ".key"),
                                     version,   "-www"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto p = std::make_unique<PeerProcess>(
        argv, nerovik::testing::PeerOptions{.log_file = log, .env = {}});
    // Waiting keeps a client from connecting before the port is open. A server that never listens
    // gives null, which the tests assert on.
    if (!p->WaitListening(port)) return nullptr;
    return p;
  }

  // A new record for each call, so a test can change its own without touching another's. The pool
  // is shared through roots_, which is why a test that wants other roots replaces the pointer and
  // leaves the pool alone.
  ca::TLSConfigPtr Config(const std::string& name = "test.local") {
    auto c = std::make_shared<ca::TLSConfig>();
    c->ServerName = name;
    c->RootCAs = roots_;
    return c;
  }

  TempDir dir_{"nv-tls-engine"};
  ca::CertPool roots_;
};

// An HTTP/1.0 request without keep-alive: the server closes after its answer, and that ends the
// read loop in Exchange.
constexpr const char* kGet = "GET / HTTP/1.0\r\n\r\n";

TEST_F(EngineInteropTest, EverySuiteAndKeyShareAgainstOpensslServer) {
  struct Case {
    const char* name;
    const char* key;
    std::vector<std::string> flags;
    uint16_t suite;
  };
  // The two -groups cases name no suite, so 0x1301 is what client and server settle on by
  // themselves; what they test is that the handshake still completes after a second ClientHello.
  const std::vector<Case> cases = {
      {"AES-128-GCM, ECDSA", "ec", {"-ciphersuites", "TLS_AES_128_GCM_SHA256"}, 0x1301},
      {"AES-256-GCM, RSA-PSS", "rsa", {"-ciphersuites", "TLS_AES_256_GCM_SHA384"}, 0x1302},
      {"ChaCha20-Poly1305", "ec", {"-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, 0x1303},
      // The default layout sends only an X25519 share: a server that wants P-256 retries.
      {"P-256 after HelloRetryRequest", "ec", {"-groups", "P-256"}, 0x1301},
      {"P-384 after HelloRetryRequest", "rsa", {"-groups", "P-384"}, 0x1301},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a server of its own, as the flags are fixed when it starts.
    const uint16_t port = nerovik::testing::FreePort();
    auto server = SServer(port, c.key, c.flags);
    ASSERT_TRUE(server);
    Outcome out = Exchange(port, Config(), hs::DefaultHelloLayout(), kGet);
    ASSERT_FALSE(out.err) << out.err.text();
    EXPECT_EQ(out.suite, c.suite);
    EXPECT_NE(out.response.find("HTTP/1.0 200 ok"), std::string::npos) << out.response;
  }
}

TEST_F(EngineInteropTest, AlpnExporterKeyUpdateAndAddressNames) {
  const uint16_t port = nerovik::testing::FreePort();
  auto server = SServer(port, "ec", {"-alpn", "h2,http/1.1", "-keylogfile", dir_.File("keys.log")});
  ASSERT_TRUE(server);
  auto config = Config();
  // The server lists h2 first but the client offers only http/1.1, so the result must come from
  // what was offered.
  config->NextProtos = {"http/1.1"};
  // The last argument asks for the key update between the handshake and the request.
  Outcome out = Exchange(port, config, hs::DefaultHelloLayout(), kGet, "", true);
  ASSERT_FALSE(out.err) << out.err.text();
  EXPECT_EQ(out.alpn, "http/1.1");
  EXPECT_NE(out.response.find("HTTP/1.0 200 ok"), std::string::npos);
  // The exporter stands on the server's exporter secret, which its key log names.
  const std::string keys = dir_.Read("keys.log");
  const size_t at = keys.find("EXPORTER_SECRET ");
  ASSERT_NE(at, std::string::npos) << keys;
  // A key log line is the label, the client random in 64 digits, a space and the secret. So 16
  // skips "EXPORTER_SECRET ", 65 skips the random and its space, and the 64 digits taken are a
  // 32-byte secret, the size that goes with the SHA-256 used below. The log is read before the
  // second connection adds its own lines.
  const std::string secret_hex = keys.substr(at + 16 + 65, 64);
  Bytes secret;
  for (size_t i = 0; i < secret_hex.size(); i += 2)
    secret.push_back(static_cast<uint8_t>(std::stoi(secret_hex.substr(i, 2), nullptr, 16)));
  EXPECT_EQ(out.exported,
            Hex(hs::ExportKeyingMaterial(EVP_sha256(), secret, "EXPERIMENTAL nerovik", {}, 20)));

  // An address as the server name is checked against the certificate's IP entries.
  Outcome by_address = Exchange(port, Config("127.0.0.1"), hs::DefaultHelloLayout(), kGet);
  EXPECT_FALSE(by_address.err) << by_address.err.text();
}

TEST_F(EngineInteropTest, ResumesWithATicket) {
  const uint16_t port = nerovik::testing::FreePort();
  auto server = SServer(port, "ec", {});
  ASSERT_TRUE(server);
  auto config = Config();
  // Both exchanges use this config and so this cache. A TLS 1.3 ticket arrives after the
  // handshake, so it is reading the first response that lets the client receive one for the second
  // connection.
  config->ClientSessionCache = ca::NewLRUClientSessionCache(8);
  Outcome first = Exchange(port, config, hs::DefaultHelloLayout(), kGet);
  ASSERT_FALSE(first.err) << first.err.text();
  EXPECT_FALSE(first.resumed);
  Outcome second = Exchange(port, config, hs::DefaultHelloLayout(), kGet);
  ASSERT_FALSE(second.err) << second.err.text();
  EXPECT_TRUE(second.resumed);
  // The server's page has to agree, so the test does not rest on the client's own flag alone.
  EXPECT_NE(second.response.find("Reused, TLSv1.3"), std::string::npos) << second.response;
}

TEST_F(EngineInteropTest, ClientCertificateWhenTheServerRequiresOne) {
  const uint16_t port = nerovik::testing::FreePort();
  // The capital -Verify makes the client certificate mandatory; the lower-case flag would only ask
  // for one.
  auto server = SServer(port, "ec", {"-Verify", "1", "-CAfile", dir_.File("ca.crt")});
  ASSERT_TRUE(server);
  auto without = Exchange(port, Config(), hs::DefaultHelloLayout(), kGet);
  // In TLS 1.3 the client finishes its handshake before the server has judged its certificate, so
  // the refusal may appear only at a later write or read. Exchange reports it in err in either
  // case, so the test does not ask where it came up.
  EXPECT_TRUE(without.err);

  auto config = Config();
  auto pair = ca::ParseKeyPair(dir_.Read("client.crt"), dir_.Read("client.key"));
  ASSERT_TRUE(pair.ok());
  ca::KeyPairPtr record = *pair;
  config->ClientCertificate = [record] { return record; };
  Outcome out = Exchange(port, config, hs::DefaultHelloLayout(), kGet);
  ASSERT_FALSE(out.err) << out.err.text();
  EXPECT_NE(out.response.find("HTTP/1.0 200 ok"), std::string::npos);
}

TEST_F(EngineInteropTest, RefusesServersItCannotTrust) {
  const uint16_t port = nerovik::testing::FreePort();
  auto server = SServer(port, "ec", {});
  ASSERT_TRUE(server);
  struct Case {
    const char* name;
    ca::TLSConfigPtr config;
    bool fails;
  };
  auto untrusted = Config();
  // An empty pool knows no authority, so the chain fails although the name is right.
  untrusted->RootCAs = ca::NewCertPool();
  auto skipped = Config("wrong.name");
  skipped->InsecureSkipVerify = true;
  auto pinned = Config("wrong.name");
  pinned->VerifyConnection = [](const std::vector<X509*>& chain, const std::string&) {
    // The server sends its own certificate alone, hence a chain of one. The name is still wrong,
    // so success shows that the callback took the place of the usual check.
    return chain.size() == 1 ? Error{} : Error::New("unexpected chain");
  };
  const std::vector<Case> cases = {{"wrong name", Config("wrong.name"), true},
                                   {"unknown authority", untrusted, true},
                                   {"verification skipped", skipped, false},
                                   {"connection check replaces it", pinned, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = Exchange(port, c.config, hs::DefaultHelloLayout(), kGet);
    EXPECT_EQ(static_cast<bool>(out.err), c.fails) << out.err.text();
    if (c.fails) {
      // The prefix tells a refused certificate from other failures, such as a connection that
      // never came up.
      EXPECT_NE(out.err.text().find("tls: failed to verify certificate: x509: "), std::string::npos)
          << out.err.text();
    }
  }
}

// TLS 1.2 servers: ECDHE with RSA and ECDSA certificates over AES-GCM, ChaCha20-Poly1305 and
// the CBC suites the browser presets offer, always with extended master secret; a client
// certificate, ALPN and the exporter.
TEST_F(EngineInteropTest, Tls12SuitesAgainstOpensslServer) {
  struct Case {
    const char* cipher;
    const char* key;
    uint16_t suite;
  };
  // The key has to match the suite: the ECDSA suites need the ec certificate and the RSA ones the
  // rsa certificate, or the server has nothing to choose. The last column is the code the client
  // must report for the named cipher.
  const std::vector<Case> cases = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", "ec", 0xc02b},
      {"ECDHE-RSA-AES256-GCM-SHA384", "rsa", 0xc030},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", "ec", 0xcca9},
      {"ECDHE-RSA-CHACHA20-POLY1305", "rsa", 0xcca8},
      {"ECDHE-RSA-AES128-SHA", "rsa", 0xc013},
      {"ECDHE-ECDSA-AES256-SHA", "ec", 0xc00a},
      {"ECDHE-RSA-AES128-SHA256", "rsa", 0xc027},
      {"ECDHE-ECDSA-AES256-SHA384", "ec", 0xc024},
  };
  hs::HelloLayout layout = hs::DefaultHelloLayout();
  // The CBC suites go behind the default ones, so the order of those stays as it is.
  layout.cipher_suites.insert(layout.cipher_suites.end(),
                              {0xc009, 0xc00a, 0xc013, 0xc014, 0xc023, 0xc024, 0xc027, 0xc028});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher);
    const uint16_t port = nerovik::testing::FreePort();
    auto server = SServer(port, c.key, {"-cipher", c.cipher}, "/dev/null", "-tls1_2");
    ASSERT_TRUE(server);
    Outcome out = Exchange(port, Config(), layout, kGet);
    ASSERT_FALSE(out.err) << out.err.text();
    // The layout is the one that reaches TLS 1.3 elsewhere; here the server's -tls1_2 flag brings
    // the version down.
    EXPECT_EQ(out.version, hs::version::kTls12);
    EXPECT_EQ(out.suite, c.suite);
    EXPECT_NE(out.response.find("Extended master secret: yes"), std::string::npos) << out.response;
  }

  // A client certificate, ALPN and the exporter over TLS 1.2.
  const uint16_t port = nerovik::testing::FreePort();
  auto server = SServer(port, "rsa",
                        {
                            "-Verify",
                            "1",
                            "-CAfile",
                            dir_.File("ca.crt"),
                            "-alpn",
                            "http/1.1",
                        },
                        "/dev/null", "-tls1_2");
  ASSERT_TRUE(server);
  auto config = Config();
  // The server knows only http/1.1, so the client's second choice has to win.
  config->NextProtos = {"h2", "http/1.1"};
  auto pair = ca::ParseKeyPair(dir_.Read("client.crt"), dir_.Read("client.key"));
  ASSERT_TRUE(pair.ok());
  ca::KeyPairPtr record = *pair;
  config->ClientCertificate = [record] { return record; };
  Outcome out = Exchange(port, config, layout, kGet);
  ASSERT_FALSE(out.err) << out.err.text();
  EXPECT_EQ(out.alpn, "http/1.1");
  EXPECT_NE(out.response.find("HTTP/1.0 200 ok"), std::string::npos);
  // With extended master secret the TLS 1.2 exporter is available.
  EXPECT_EQ(out.exported.size(), 40u);
}

TEST_F(EngineInteropTest, CarriesBytesToNginx) {
  if (nerovik::testing::FindProgram("nginx").empty()) GTEST_SKIP() << "needs nginx";
  TempDir root("nv-tls-engine-www");
  // 300 * 1024 is 307200 bytes, which at 16384 bytes a record takes at least 19 records, so the
  // response spans many records and reads.
  std::string big(300 * 1024, 'x');
  // Each 97th byte becomes a letter that depends on its place (at 97, 97 % 26 is 19, a 't'), so
  // lost, repeated or swapped blocks show up in the comparison, which a run of equal bytes would
  // hide.
  for (size_t i = 0; i < big.size(); i += 97)
    big[i] = static_cast<char>('a' + i % 26);
  root.Write("big.txt", big);
  // The server allows both versions, so the client's hello decides which one a case runs with.
  nerovik::testing::NginxServer nginx({.root = root.Path(),
                                       .http = "ssl_protocols TLSv1.2 TLSv1.3;",
                                       .certificate = dir_.File("rsa.crt"),
                                       .key = dir_.File("rsa.key")});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  auto config = Config();
  config->NextProtos = {"http/1.1"};
  hs::HelloLayout tls12_only = hs::DefaultHelloLayout();
  // Only the supported_versions list changes: with TLS 1.2 as its single entry, the otherwise
  // equal hello no longer offers TLS 1.3.
  for (auto& e : tls12_only.extensions)
    if (e.type == hs::extension::kSupportedVersions) e.values = {hs::version::kTls12};
  struct Case {
    const char* name;
    hs::HelloLayout layout;
    uint16_t version;
  };
  for (const auto& c : {Case{"TLS 1.3", hs::DefaultHelloLayout(), hs::version::kTls13},
                        Case{"TLS 1.2", tls12_only, hs::version::kTls12}}) {
    SCOPED_TRACE(c.name);
    // The request says "Connection: close" because HTTP/1.1 would otherwise keep the connection
    // open and Exchange would wait for more.
    Outcome out =
        Exchange(nginx.TlsPort(), config, c.layout,
                 "GET /big.txt HTTP/1.1\r\nHost: test.local\r\nConnection: close\r\n\r\n");
    ASSERT_FALSE(out.err) << out.err.text();
    EXPECT_EQ(out.version, c.version);
    EXPECT_EQ(out.alpn, "http/1.1");
    const size_t body = out.response.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    // The body starts four bytes on, after the blank line, and is compared in full, so its length
    // is checked as well.
    EXPECT_EQ(out.response.substr(body + 4), big);
  }
}

}  // namespace
}  // namespace tarsel::component::tls::engine
