// The engine's OpenSSL contexts, whose AES-GCM records go through the project's cipher where
// the CPU has wide AES instructions, against Debian's openssl s_server and s_client: TLS 1.3
// and TLS 1.2 with both key sizes, bytes both ways in full and partial records, and a broken
// record refused.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "common/crypto/wide_aes_gcm.h"
#include "component/ca/keypair.h"
#include "component/ca/tls_config.h"
#include "component/tls/server_config.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::component::tls {
namespace gcm_interop {
namespace {

namespace nt = nerovik::testing;
using namespace std::chrono_literals;

struct Suite {
  const char* name;
  bool tls13;
};

constexpr Suite kSuites[] = {
    {"TLS_AES_128_GCM_SHA256", true},
    {"TLS_AES_256_GCM_SHA384", true},
    {"ECDHE-ECDSA-AES128-GCM-SHA256", false},
    {"ECDHE-ECDSA-AES256-GCM-SHA384", false},
};

std::string SuiteFlags(const Suite& s) {
  return s.tls13 ? std::string(" -tls1_3 -ciphersuites ") + s.name
                 : std::string(" -tls1_2 -cipher ") + s.name;
}

// Several full records and a partial one.
std::string Text(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

// Feeds a peer's stdin through a named pipe and holds it open until the end: openssl's tools
// end the connection when their input ends.
class PipeFeeder {
 public:
  PipeFeeder(const std::string& path, std::string text) {
    ::mkfifo(path.c_str(), 0600);
    thread_ = std::thread([this, path, text = std::move(text)] {
      int fd = -1;
      // Not blocking in open, so that a peer that never starts cannot hang the test.
      for (int i = 0; i < 400 && fd < 0 && !done_; ++i) {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(50ms);
      }
      if (fd < 0) return;
      ::fcntl(fd, F_SETFL, 0);
      for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      while (!done_)
        std::this_thread::sleep_for(20ms);
      ::close(fd);
    });
  }
  ~PipeFeeder() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

bool WaitForExit(nt::PeerProcess& peer) {
  for (int i = 0; i < 400 && peer.Running(); ++i)
    std::this_thread::sleep_for(25ms);
  return !peer.Running();
}

bool WriteAll(SSL* ssl, const std::string& text) {
  return SSL_write(ssl, text.data(), static_cast<int>(text.size())) ==
         static_cast<int>(text.size());
}

std::string ReadExactly(SSL* ssl, size_t n) {
  std::string got(n, '\0');
  size_t at = 0;
  while (at < n) {
    const int r = SSL_read(ssl, got.data() + at, static_cast<int>(n - at));
    if (r <= 0) break;
    at += static_cast<size_t>(r);
  }
  got.resize(at);
  return got;
}

class OpenSslGcmInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new nt::TempDir("tls-gcm");
    nt::Shell(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=gcm.test -keyout " +
        dir_->File("key.pem") + " -out " + dir_->File("cert.pem") + " 2>/dev/null");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (nt::FindProgram("openssl").empty()) GTEST_SKIP() << "needs openssl";
    if (!common::crypto::WideAesGcmSupported())
      std::cerr << "this CPU has no wide AES-GCM: OpenSSL's own carries the records\n";
  }

  // The engine's server context for the test certificate.
  static ServerContextPtr NewServerContext() {
    auto loader = ca::NewTLSKeyPairLoader(dir_->Read("cert.pem"), dir_->Read("key.pem"));
    if (!loader) return nullptr;
    ServerConfig server_config;
    server_config.Certificate = *loader;
    auto context = ServerContext::New(std::move(server_config));
    return context ? *context : nullptr;
  }
  // The engine's client configuration for "gcm.test", its certificate not checked.
  static ca::TLSConfigPtr ClientConfig() {
    auto base = std::make_shared<ca::TLSConfig>();
    base->ServerName = "gcm.test";
    base->InsecureSkipVerify = true;
    ca::Option opt;
    opt.TLSConfig = base;
    return ca::GetTLSConfig(opt).value();
  }

  static nt::TempDir* dir_;
  const std::string up_ = Text(70001, 1);
  const std::string down_ = Text(50003, 2);
};

nt::TempDir* OpenSslGcmInterop::dir_ = nullptr;

TEST_F(OpenSslGcmInterop, ClientCarriesBytesBothWaysWithSServer) {
  for (const Suite& suite : kSuites) {
    SCOPED_TRACE(suite.name);
    const uint16_t port = nt::FreePort();
    const std::string name = std::string("client-") + suite.name;
    PipeFeeder feeder(dir_->File(name + ".in"), down_);
    nt::PeerProcess server(
        {"sh", "-c",
         "exec openssl s_server -quiet -naccept 1 -accept 127.0.0.1:" + std::to_string(port) +
             " -cert " + dir_->File("cert.pem") + " -key " + dir_->File("key.pem") +
             SuiteFlags(suite) + " < " + dir_->File(name + ".in") + " > " +
             dir_->File(name + ".out") + " 2> " + dir_->File(name + ".log")});
    ASSERT_TRUE(server.WaitListening(port)) << dir_->Read(name + ".log");

    const ca::TLSConfigPtr config = ClientConfig();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    SSL* ssl = SSL_new(config->ctx.get());
    SSL_set_fd(ssl, fd);
    ASSERT_FALSE(ca::PrepareClient(*config, ssl));
    ASSERT_EQ(SSL_connect(ssl), 1) << dir_->Read(name + ".log");
    EXPECT_STREQ(SSL_get_cipher_name(ssl), suite.name);
    EXPECT_TRUE(WriteAll(ssl, up_));
    EXPECT_TRUE(ReadExactly(ssl, down_.size()) == down_);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);

    ASSERT_TRUE(WaitForExit(server));
    EXPECT_TRUE(dir_->Read(name + ".out") == up_) << dir_->Read(name + ".log");
  }
}

TEST_F(OpenSslGcmInterop, ServerCarriesBytesBothWaysWithSClient) {
  const ServerContextPtr context = NewServerContext();
  ASSERT_TRUE(context);

  for (const Suite& suite : kSuites) {
    SCOPED_TRACE(suite.name);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), size), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);

    const std::string name = std::string("server-") + suite.name;
    PipeFeeder feeder(dir_->File(name + ".in"), up_);
    nt::PeerProcess client({"sh", "-c",
                            "exec openssl s_client -quiet -servername gcm.test -connect "
                            "127.0.0.1:" +
                                std::to_string(ntohs(addr.sin_port)) + SuiteFlags(suite) + " < " +
                                dir_->File(name + ".in") + " > " + dir_->File(name + ".out") +
                                " 2> " + dir_->File(name + ".log")});
    pollfd ready{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 20000), 1) << dir_->Read(name + ".log");
    const int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    SSL* ssl = SSL_new(context->ctx());
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_accept(ssl), 1) << dir_->Read(name + ".log");
    EXPECT_STREQ(SSL_get_cipher_name(ssl), suite.name);
    EXPECT_TRUE(ReadExactly(ssl, up_.size()) == up_);
    EXPECT_TRUE(WriteAll(ssl, down_));
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);

    ASSERT_TRUE(WaitForExit(client));
    EXPECT_TRUE(dir_->Read(name + ".out") == down_) << dir_->Read(name + ".log");
  }
}

// Moves what `from` has written to the input of `to`; returns the bytes moved.
std::string Move(SSL* from, SSL* to, bool corrupt_last_byte = false) {
  std::string bytes;
  char buf[4096];
  for (int n; (n = BIO_read(SSL_get_wbio(from), buf, sizeof(buf))) > 0;)
    bytes.append(buf, static_cast<size_t>(n));
  if (corrupt_last_byte && !bytes.empty()) bytes.back() ^= 1;
  BIO_write(SSL_get_rbio(to), bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

TEST_F(OpenSslGcmInterop, RecordWithABrokenTagFailsTheConnection) {
  const ServerContextPtr context = NewServerContext();
  ASSERT_TRUE(context);
  const ca::TLSConfigPtr config = ClientConfig();

  for (const Suite& suite : kSuites) {
    for (bool client_sends : {true, false}) {
      SCOPED_TRACE(std::string(suite.name) +
                   (client_sends ? " from the client" : " from the server"));
      SSL* client = SSL_new(config->ctx.get());
      SSL* server = SSL_new(context->ctx());
      SSL_set_bio(client, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
      SSL_set_bio(server, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
      ASSERT_FALSE(ca::PrepareClient(*config, client));
      if (suite.tls13) {
        SSL_set_ciphersuites(client, suite.name);
      } else {
        SSL_set_max_proto_version(client, TLS1_2_VERSION);
        SSL_set_cipher_list(client, suite.name);
      }
      SSL_set_connect_state(client);
      SSL_set_accept_state(server);
      for (int i = 0; i < 10 && !(SSL_is_init_finished(client) && SSL_is_init_finished(server));
           ++i) {
        SSL_do_handshake(client);
        Move(client, server);
        SSL_do_handshake(server);
        Move(server, client);
      }
      ASSERT_TRUE(SSL_is_init_finished(client) && SSL_is_init_finished(server));
      EXPECT_STREQ(SSL_get_cipher_name(client), suite.name);

      SSL* sender = client_sends ? client : server;
      SSL* receiver = client_sends ? server : client;
      char got[64];
      // A sound record passes; the next, its tag's last bit flipped, is refused.
      ASSERT_EQ(SSL_write(sender, "sound", 5), 5);
      Move(sender, receiver);
      EXPECT_EQ(SSL_read(receiver, got, sizeof(got)), 5);
      ASSERT_EQ(SSL_write(sender, "broken", 6), 6);
      Move(sender, receiver, true);
      EXPECT_LE(SSL_read(receiver, got, sizeof(got)), 0);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC);
      ERR_clear_error();
      SSL_free(client);
      SSL_free(server);
    }
  }
}

}  // namespace
}  // namespace gcm_interop
}  // namespace tarsel::component::tls
