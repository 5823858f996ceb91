// The MASQUE client's TLS against "openssl s_server -Verify 1" (which insists on a client
// certificate and prints the one it got): with the server's P-256 key pinned the handshake
// passes and the certificate shown is fresh, made on the entry's key from five minutes back;
// another key, or an RSA server, fails the pinning check and no certificate is sent on.
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <ctime>
#include <thread>

#include "adapter/outbound/masque.h"
#include "common/convert/base64.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/masque/client_tls.h"

namespace tarsel::adapter::outbound {
namespace {

namespace nt = nerovik::testing;
namespace cv = common::convert;

std::string MasqueInteropDer64(EVP_PKEY* key, bool private_part) {
  unsigned char* der = nullptr;
  const int n = private_part ? i2d_PrivateKey(key, &der) : i2d_PUBKEY(key, &der);
  std::string text(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return cv::EncodeBase64(cv::kStdEncoding, text);
}

// The certificate s_server printed after "Client certificate", if any.
std::shared_ptr<X509> MasqueInteropShownCertificate(const std::string& log) {
  const auto at = log.find("Client certificate\n");
  if (at == std::string::npos) return nullptr;
  const std::string pem = log.substr(at + 19);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return std::shared_ptr<X509>(cert, X509_free);
}

TEST(MasqueTlsInterop, PinnedKeyPassesWithAFreshClientCertificateOthersFail) {
  if (nt::FindProgram("openssl").empty()) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    const char* name;
    const char* server_key;  // openssl req -newkey
    bool pin_server_key;     // else a P-256 key of no one
    const Error* failure;
  };
  const Case cases[] = {
      {"pinned P-256 key", "ec -pkeyopt ec_paramgen_curve:P-256", true, nullptr},
      {"another P-256 key", "ec -pkeyopt ec_paramgen_curve:P-256", false,
       &transport::masque::ErrServerKeyMismatch},
      {"RSA server", "rsa:2048", false, &transport::masque::ErrServerKeyNotEcdsa},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nt::TempDir dir("nv-masque-sserver");
    const std::string key_pem = dir.Path() + "/key.pem";
    const std::string cert_pem = dir.Path() + "/cert.pem";
    nt::Shell("openssl req -x509 -newkey " + std::string(c.server_key) + " -nodes -keyout " +
              key_pem + " -out " + cert_pem + " -subj /CN=masque.test -days 1 2>/dev/null");
    std::string pin;
    if (c.pin_server_key) {
      pin = nt::Shell("openssl pkey -in " + key_pem + " -pubout -outform DER | base64 -w0");
    } else {
      std::shared_ptr<EVP_PKEY> other(EVP_EC_gen("P-256"), EVP_PKEY_free);
      pin = MasqueInteropDer64(other.get(), false);
    }
    ASSERT_FALSE(pin.empty());
    // s_server ends at the end of its input: a FIFO held open keeps it serving.
    const std::string fifo = dir.Path() + "/in";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int hold = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    const uint16_t port = nt::FreePort();
    const std::string log = dir.Path() + "/server.log";
    nt::PeerProcess server(
        {"sh", "-c",
         "exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " + cert_pem +
             " -key " + key_pem + " -alpn h2 -Verify 1 < " + fifo},
        {.log_file = log, .env = {}});
    ASSERT_TRUE(server.WaitListening(port));

    std::shared_ptr<EVP_PKEY> client_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    MasqueOption o;
    o.Name = "masque-sserver";
    o.Server = "127.0.0.1";
    o.Port = port;
    o.PrivateKey = MasqueInteropDer64(client_key.get(), true);
    o.PublicKey = pin;
    o.Ip = "10.0.0.2";
    o.SNI = "masque.test";
    o.Network = "h2";
    o.HandshakeTimeout = 3;
    auto adapter = NewMasque(o);
    ASSERT_TRUE(adapter) << adapter.error().text();
    boost::asio::io_context ioc;
    auto work = boost::asio::make_work_guard(ioc);
    std::thread loop([&] { ioc.run(); });
    const auto started = std::chrono::system_clock::now();
    auto dial = [adapter = *adapter]() -> common::net::conn::Task<Error> {
      auto metadata = std::make_shared<constant::Metadata>();
      metadata->DstIP = boost::asio::ip::make_address("10.0.0.1");
      metadata->DstPort = 53;
      auto pc = co_await adapter->ListenPacketContext(context::Context::Background(), metadata);
      if (!pc) co_return pc.error();
      (*pc)->Close();
      co_return Error{};
    };
    const Error err = boost::asio::co_spawn(ioc, dial(), boost::asio::use_future).get();
    (*adapter)->Close();
    work.reset();
    ioc.stop();
    loop.join();
    ::close(hold);
    server.Stop();
    // s_server speaks no HTTP/2: even the good case ends in an error, after the handshake.
    ASSERT_TRUE(err);
    const auto shown = MasqueInteropShownCertificate(nt::Shell("cat " + log));
    if (c.failure != nullptr) {
      EXPECT_TRUE(Is(err, *c.failure)) << err.text();
      EXPECT_EQ(shown, nullptr) << "a certificate went to a server that failed the check";
      continue;
    }
    EXPECT_FALSE(Is(err, transport::masque::ErrServerKeyMismatch)) << err.text();
    ASSERT_NE(shown, nullptr) << nt::Shell("cat " + log);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(shown.get()), client_key.get()), 1);
    std::tm tm{};
    ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(shown.get()), &tm), 1);
    const auto not_before = std::chrono::system_clock::from_time_t(timegm(&tm));
    EXPECT_GE(not_before, started - std::chrono::minutes(5) - std::chrono::seconds(2));
    EXPECT_LE(not_before, std::chrono::system_clock::now() - std::chrono::minutes(5));
  }
}

}  // namespace
}  // namespace tarsel::adapter::outbound
