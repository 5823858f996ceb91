// TLS client configurations against openssl s_server and nginx with TLS 1.3 and 1.2, a test
// certificate authority made by the test, pinning and name verification.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/ntp/clock.h"
#include "component/ca/cert_pool.h"
#include "component/ca/tls_config.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::component::ca {
namespace {

using nerovik::testing::NginxOptions;
using nerovik::testing::NginxServer;

// Makes a blocking TCP connection to a loopback port. The caller owns the returned descriptor and
// must close it; on a refused connection the socket is closed here and -1 comes back, so there is
// nothing to release.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// openssl s_server on a free loopback port.
class SServer {
 public:
  // The version flag limits the server to one TLS version. With -www it answers a GET with a
  // status page, which gives Dial something to read after the handshake.
  SServer(const std::string& dir, const char* version_flag)
      : port_(nerovik::testing::FreePort()),
        process_({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
                  dir + "/srv.crt", "-key", dir + "/srv.key", version_flag, "-www", "-quiet"},
                 {.log_file = "/dev/null", .env = {}}) {}
  // Call this before dialling: the constructor only starts the process, and the port refuses
  // connections until the server listens.
  bool Ready() { return process_.WaitListening(port_); }
  int Port() const { return port_; }

 private:
  // Must stay declared before process_: members are initialised in declaration order, and the
  // command line for process_ already reads this port.
  uint16_t port_;
  nerovik::testing::PeerProcess process_;
};

// Empty strings leave the pin and the name override off, so GetTLSConfig installs no
// VerifyConnection and the library's own verification applies. The given configuration is
// completed in place, not copied.
Option Opt(TLSConfigPtr config, std::string fingerprint = "", std::string name = "") {
  Option o;
  o.TLSConfig = std::move(config);
  o.Fingerprint = std::move(fingerprint);
  o.NameCertVerify = std::move(name);
  return o;
}

// An unset err means that the handshake succeeded and response bytes arrived. The version and
// resumed fields keep their defaults if the handshake was not completed.
struct Handshake {
  Error err;
  int version = 0;
  bool resumed = false;
};

// One blocking client handshake and an HTTP request with the completed configuration.
Handshake Dial(const TLSConfigPtr& config, int port, int max_version) {
  Handshake out;
  int fd = Connect(port);
  if (fd < 0) {
    out.err = Error::New("connect failed");
    return out;
  }
  SSL* ssl = SSL_new(config->ctx.get());
  // The cap goes on the connection because the context is shared with other configurations. The
  // context's minimum is TLS 1.2, so a cap of TLS 1.2 leaves exactly that version.
  SSL_set_max_proto_version(ssl, max_version);
  SSL_set_fd(ssl, fd);
  // Has to run before SSL_connect: it attaches the configuration that the shared context's
  // callbacks look up, along with the server name, the verification mode and any cached session.
  // The callbacks keep a plain pointer, so the configuration must outlive this SSL object.
  if (Error err = PrepareClient(*config, ssl)) {
    out.err = err;
  } else if (SSL_connect(ssl) != 1) {
    // A refusal by VerifyConnection appears here only as the general application verification
    // error; ConnectionCheckFailure holds the detailed reason. When the handshake fails for
    // something other than verification, this text can read "ok".
    out.err = Error::New(std::string("handshake failed: ") +
                         X509_verify_cert_error_string(SSL_get_verify_result(ssl)));
  } else {
    out.version = SSL_version(ssl);
    out.resumed = SSL_session_reused(ssl) == 1;
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    SSL_write(ssl, request, sizeof(request) - 1);
    char buf[64];
    // The read also matters for resumption: a TLS 1.3 server sends its session tickets after the
    // handshake, and they are processed, and so reach the session cache, only while reading.
    if (SSL_read(ssl, buf, sizeof(buf)) <= 0) out.err = Error::New("no response");
  }
  ERR_clear_error();
  // SSL_set_fd does not hand over the descriptor, so it is closed separately. No close_notify is
  // sent first, which makes OpenSSL mark this connection's session as not resumable; later dials
  // can still resume because the cache gives out copies.
  SSL_free(ssl);
  ::close(fd);
  return out;
}

class TlsInteropTest : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running, while TearDown still runs.
  void SetUp() override {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs openssl";
    const std::string& d = dir_.Path();
    // This extension gives the server certificate the DNS name that the name checks compare with.
    dir_.Write("ext", "subjectAltName=DNS:test.local\n");
    // The order matters: the last command signs the request from the second with the authority
    // from the first. The keys are left unencrypted so that nothing prompts for a password, and
    // the two-day validity is what the clock test relies on.
    std::vector<std::string> script = {
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
            "/ca.key -out " + d + "/ca.crt -subj /CN=NerovikTestCA -days 2",
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
            "/srv.key -out " + d + "/srv.csr -subj /CN=test.local",
        "openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.crt -CAkey " + d +
            "/ca.key -CAcreateserial -out " + d + "/srv.crt -days 2 -extfile " + d + "/ext",
    };
    for (const auto& cmd : script) {
      ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
    }
    ca_pem_ = Read("ca.crt");
  }
  // The certificate pool and the NTP offset are shared by the whole process. Resetting them here
  // covers tests that stop early at a failed ASSERT, which would otherwise pass their state to the
  // next test.
  void TearDown() override {
    ResetCertificate();
    common::ntp::SetOffset(std::chrono::nanoseconds(0));
  }

  std::string Read(const std::string& name) {
    std::ifstream in(dir_.File(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Writes the fingerprint the way people paste it, to show that the verifier normalises its
  // input: hex digits "ab12cd" would become " AB:12:CD ", with colons, capitals and outer spaces.
  std::string LeafFingerprintWithColons() {
    std::string pem = Read("srv.crt");
    // The BIO only refers to the bytes of pem, so pem has to stay alive until the certificate is
    // parsed.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    std::string hex = CalculateFingerprint(cert.get()), out;
    for (size_t i = 0; i < hex.size(); i += 2) {
      out += (i ? ":" : "") + hex.substr(i, 2);
    }
    for (auto& c : out)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return " " + out + " ";
  }

  std::unique_ptr<SServer> StartSServer(const char* version_flag) {
    return std::make_unique<SServer>(dir_.Path(), version_flag);
  }

  // Null when nginx is not installed, which the caller turns into a skipped test. One server
  // offers both TLS versions, so the client's cap picks the one in use.
  std::unique_ptr<NginxServer> StartNginx() {
    if (nerovik::testing::FindProgram("nginx").empty()) return nullptr;
    const std::string& d = dir_.Path();
    return std::make_unique<NginxServer>(
        NginxOptions{.locations = "location / { return 200 \"ok\\n\"; }",
                     .http = "ssl_protocols TLSv1.2 TLSv1.3;",
                     .certificate = d + "/srv.crt",
                     .key = d + "/srv.key"});
  }

  nerovik::testing::TempDir dir_{"nv-tls"};
  std::string ca_pem_;
};

TEST_F(TlsInteropTest, HandshakesWithOpensslAndNginx) {
  auto s13 = StartSServer("-tls1_3");
  auto s12 = StartSServer("-tls1_2");
  auto nginx = StartNginx();
  ASSERT_TRUE(s13->Ready() && s12->Ready());
  if (!nginx || !nginx->Ready()) GTEST_SKIP() << "needs nginx (tools/deps/netbase.txt)";

  ResetCertificate();
  // AddCertificate returns an error object, so a false value means success.
  ASSERT_FALSE(AddCertificate(ca_pem_));
  struct Peer_ {
    const char* name;
    int port;
    int max_version;
  };
  std::vector<Peer_> peers = {{"s_server TLS 1.3", s13->Port(), TLS1_3_VERSION},
                              {"s_server TLS 1.2", s12->Port(), TLS1_2_VERSION},
                              {"nginx TLS 1.3", nginx->TlsPort(), TLS1_3_VERSION},
                              {"nginx TLS 1.2", nginx->TlsPort(), TLS1_2_VERSION}};
  for (const auto& p : peers) {
    auto base = std::make_shared<TLSConfig>();
    base->ServerName = "test.local";
    auto config = GetTLSConfig(Opt(base));
    ASSERT_TRUE(config.ok());
    auto ok = Dial(*config, p.port, p.max_version);
    EXPECT_FALSE(ok.err) << p.name << ": " << ok.err.text();
    EXPECT_EQ(ok.version, p.max_version) << p.name;

    // The wrong name fails the standard verification ...
    auto wrong = std::make_shared<TLSConfig>();
    // The authority is still trusted here, so the name is the only thing that can make this dial
    // fail.
    wrong->ServerName = "wrong.name";
    EXPECT_TRUE(Dial(*GetTLSConfig(Opt(wrong)), p.port, p.max_version).err) << p.name;
    // ... unless the chain is verified against another name.
    auto other = std::make_shared<TLSConfig>();
    other->ServerName = "wrong.name";
    // The server is still sent "wrong.name"; only the name compared with the certificate changes,
    // because NameCertVerify installs a check that ignores the name of the connection.
    auto renamed = GetTLSConfig(Opt(other, "", "test.local"));
    EXPECT_FALSE(Dial(*renamed, p.port, p.max_version).err) << p.name;
  }

  // Without the test authority the server is not trusted.
  ResetCertificate();
  auto untrusted = std::make_shared<TLSConfig>();
  // The name is right this time, which leaves the missing authority as the reason for the failure.
  untrusted->ServerName = "test.local";
  EXPECT_TRUE(Dial(*GetTLSConfig(Opt(untrusted)), s13->Port(), TLS1_3_VERSION).err);
}

TEST_F(TlsInteropTest, PinnedFingerprintAcceptsOnlyItsCertificate) {
  auto server = StartSServer("-tls1_3");
  ASSERT_TRUE(server->Ready());
  ResetCertificate();  // the authority is not trusted: the pin alone decides
  auto pinned = std::make_shared<TLSConfig>();
  // With no override set, the pin check is handed this name; a matching leaf is expected to pass
  // whatever the name is.
  pinned->ServerName = "wrong.name";
  auto config = GetTLSConfig(Opt(pinned, LeafFingerprintWithColons()));
  ASSERT_TRUE(config.ok()) << config.error().text();
  EXPECT_FALSE(Dial(*config, server->Port(), TLS1_3_VERSION).err);

  auto other = NewRandomTLSKeyPair("p256");
  auto refused = std::make_shared<TLSConfig>();
  refused->ServerName = "test.local";
  // This fingerprint is well formed but belongs to another certificate, so the configuration
  // builds and the refusal comes only during the handshake.
  auto wrong_pin = GetTLSConfig(Opt(refused, other->fingerprint));
  ASSERT_TRUE(wrong_pin.ok());
  EXPECT_TRUE(Dial(*wrong_pin, server->Port(), TLS1_3_VERSION).err);
}

// The server's certificates are valid for two days from now. With the NTP clock three days
// ahead they have expired, both for the library's own verification and for the check against
// another name; with it one day ahead they are still good.
TEST_F(TlsInteropTest, CertificatesAreCheckedAtTheNtpCorrectedTime) {
  auto server = StartSServer("-tls1_3");
  ASSERT_TRUE(server->Ready());
  ResetCertificate();
  ASSERT_FALSE(AddCertificate(ca_pem_));
  const struct {
    const char* name;
    const char* server_name;
    const char* verify_name;
  } checks[] = {{"library verification", "test.local", ""},
                {"verification against another name", "wrong.name", "test.local"}};
  for (const auto& check : checks) {
    // The certificates last 48 hours: an offset of 24 hours falls inside that period and 72 hours
    // falls after it.
    for (const auto& [offset, good] :
         {std::pair{std::chrono::hours(24), true}, std::pair{std::chrono::hours(72), false}}) {
      common::ntp::SetOffset(offset);
      auto base = std::make_shared<TLSConfig>();
      base->ServerName = check.server_name;
      // An empty verify_name leaves the check to OpenSSL, which gets its time from PrepareClient.
      // A set one goes through NewNameCertVerifier, which is given the clock itself. Both paths
      // are covered for that reason.
      auto config = GetTLSConfig(Opt(base, "", check.verify_name));
      ASSERT_TRUE(config.ok());
      const Handshake done = Dial(*config, server->Port(), TLS1_3_VERSION);
      EXPECT_EQ(!done.err, good) << check.name << " at +" << offset.count()
                                 << "h: " << done.err.text();
    }
  }
  common::ntp::SetOffset(std::chrono::nanoseconds(0));
}

// Configurations with the same trust store share one context, yet each connection keeps its
// own verification, and a change of the pool reaches the next dial.
TEST_F(TlsInteropTest, SharedContextFollowsThePoolAndKeepsEachConnectionsSettings) {
  auto server = StartSServer("-tls1_3");
  ASSERT_TRUE(server->Ready());
  // Makes a new configuration for each call, since GetTLSConfig writes into the object it is
  // given.
  auto named = [](const char* name, bool skip) {
    auto base = std::make_shared<TLSConfig>();
    base->ServerName = name;
    base->InsecureSkipVerify = skip;
    return *GetTLSConfig(Opt(base));
  };
  ResetCertificate();
  TLSConfigPtr before = named("test.local", false);
  EXPECT_TRUE(Dial(before, server->Port(), TLS1_3_VERSION).err) << "authority not trusted yet";

  ASSERT_FALSE(AddCertificate(ca_pem_));
  TLSConfigPtr after = named("test.local", false);
  // Adding a certificate changes the existing pool object. Contexts are looked up by the pool's
  // address, so the same one is found, and the older configuration sees the new authority too.
  EXPECT_EQ(before->ctx, after->ctx);
  EXPECT_FALSE(Dial(after, server->Port(), TLS1_3_VERSION).err) << "added certificate seen";
  EXPECT_FALSE(Dial(before, server->Port(), TLS1_3_VERSION).err) << "also by older settings";

  // Interleaved on the same context: skipping verification accepts the wrong name, the
  // connection that verifies still refuses it.
  TLSConfigPtr skipping = named("wrong.name", true);
  TLSConfigPtr strict = named("wrong.name", false);
  ASSERT_EQ(skipping->ctx, strict->ctx);
  // The second round makes the skipping dial follow a strict one as well, so a verification mode
  // leaking through the context in either direction would show.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(Dial(skipping, server->Port(), TLS1_3_VERSION).err);
    EXPECT_TRUE(Dial(strict, server->Port(), TLS1_3_VERSION).err);
  }

  // A replaced pool gets a context of its own, without the certificate added to the old one.
  ResetCertificate();
  TLSConfigPtr replaced = named("test.local", false);
  EXPECT_NE(replaced->ctx, after->ctx);
  EXPECT_TRUE(Dial(replaced, server->Port(), TLS1_3_VERSION).err);
}

// With a session cache a second connection resumes; a session from before the pool was
// replaced is not offered, so the new pool checks the server again.
TEST_F(TlsInteropTest, SessionsResumeWithinOnePoolGeneration) {
  auto s13 = StartSServer("-tls1_3");
  auto s12 = StartSServer("-tls1_2");
  ASSERT_TRUE(s13->Ready() && s12->Ready());
  const struct {
    const char* name;
    int port;
    int version;
  } peers[] = {{"TLS 1.3", s13->Port(), TLS1_3_VERSION}, {"TLS 1.2", s12->Port(), TLS1_2_VERSION}};
  for (const auto& peer : peers) {
    // Room for one session is enough, since the key is made of the pool generation and the server
    // name: a newer ticket replaces the older one under the same key.
    auto cache = NewLRUClientSessionCache(1);
    // Each dial builds its own configuration and shares only the cache, so a resumed session can
    // have come only through that cache.
    auto dial = [&] {
      auto base = std::make_shared<TLSConfig>();
      base->ServerName = "test.local";
      base->ClientSessionCache = cache;
      return Dial(*GetTLSConfig(Opt(base)), peer.port, peer.version);
    };
    ResetCertificate();
    ASSERT_FALSE(AddCertificate(ca_pem_));
    Handshake first = dial();
    ASSERT_FALSE(first.err) << peer.name << ": " << first.err.text();
    EXPECT_FALSE(first.resumed) << peer.name;
    Handshake second = dial();
    EXPECT_FALSE(second.err) << peer.name;
    EXPECT_TRUE(second.resumed) << peer.name;

    // A new pool means a new context and generation. If the key was "openssl/5/test.local", the
    // next dial looks under "openssl/6/test.local" and finds nothing to offer.
    ResetCertificate();
    EXPECT_TRUE(dial().err) << peer.name << ": the new pool does not trust the server";
    ASSERT_FALSE(AddCertificate(ca_pem_));
    // Adding the authority keeps the generation of the failed dial, which stored no session, so
    // this handshake is a full one. Its own session is what the last dial resumes.
    Handshake fresh = dial();
    EXPECT_FALSE(fresh.err) << peer.name;
    EXPECT_FALSE(fresh.resumed) << peer.name;
    EXPECT_TRUE(dial().resumed) << peer.name;
  }
}

}  // namespace
}  // namespace tarsel::component::ca
