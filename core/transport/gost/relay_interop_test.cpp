// The relay dialer's TLS: stunnel4 terminates TLS in front of the test relay server, and a
// stream through both reaches an echo server; a wrong certificate pin is refused.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "context/cancel/context.h"
#include "support/echo_server.h"
#include "support/gost_relay_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/gost/relay_dialer.h"

namespace tarsel::transport::gost {
namespace {

namespace asio = boost::asio;
namespace nt = nerovik::testing;

// Serves as the relay dialer's base. Context and network are ignored, and the host must be a
// literal IPv4 address, because make_address throws on a name or a bracketed address.
class TcpOnlyDialer final : public constant::Dialer {
 public:
  conn::Task<Result<conn::ConnPtr>> DialContext(context::ContextPtr, std::string,
                                                std::string address) override {
    const size_t colon = address.rfind(':');
    auto dialed =
        co_await conn::DialTcp({asio::ip::make_address(address.substr(0, colon)),
                                static_cast<uint16_t>(std::stoi(address.substr(colon + 1)))});
    if (!dialed) co_return dialed.error();
    co_return conn::ConnPtr(*dialed);
  }
  conn::Task<Result<conn::PacketConnPtr>> ListenPacket(context::ContextPtr, std::string,
                                                       std::string, conn::Addr) override {
    co_return Error::New("not used");
  }
};

// Folds every outcome into one string: "ok", "differs" or the bare error text. The wrong-pin case
// matches that text from its first character, so a prefix added here would break it.
conn::Task<std::string> EchoOnce(RelayDialer& d, const std::string& target) {
  auto c = co_await d.DialContext(context::Context::Background(), "tcp", target);
  if (!c) co_return c.error().text();
  (*c)->SetDeadline(conn::Clock::now() + std::chrono::seconds(10));
  // A TLS record holds at most 16384 bytes of plaintext, so 20000 bytes need at least two records.
  const std::vector<uint8_t> data(20000, 't');
  auto w = co_await (*c)->Write(data);
  if (w.err) co_return w.err.text();
  std::vector<uint8_t> back;
  std::vector<uint8_t> buf(4096);
  while (back.size() < data.size()) {
    auto r = co_await (*c)->Read(buf);
    // Bytes are kept before the error is looked at, since one read may return both.
    back.insert(back.end(), buf.begin(), buf.begin() + static_cast<long>(r.n));
    if (r.err) co_return r.err.text();
  }
  (*c)->Close();
  co_return back == data ? "ok" : "differs";
}

TEST(RelayTlsInterop, StreamsThroughStunnelAndTheTestRelay) {
  nt::TempDir dir("gost-relay-tls");
  // The certificate is self-signed, so the cases below accept it by skipping verification or by
  // its pin. The key is left unencrypted for stunnel to load without a passphrase.
  nt::Shell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
      "-subj /CN=relay.example.com -addext subjectAltName=DNS:relay.example.com -keyout '" +
      dir.File("relay.key") + "' -out '" + dir.File("relay.crt") + "' 2>/dev/null");
  nt::EchoServer echo;
  nt::GostRelayServer relay;
  const uint16_t tls_port = nt::FreePort();
  // The certificate files and both ports must exist by now, as they are written into this
  // configuration. An empty pid setting means no pid file.
  nt::PeerProcess stunnel(
      {"stunnel4",
       dir.Write(
           "stunnel.conf",
           "foreground = yes\npid =\n[relay]\naccept = 127.0.0.1:" + std::to_string(tls_port) +
               "\nconnect = 127.0.0.1:" + std::to_string(relay.Port()) +
               "\ncert = " + dir.File("relay.crt") + "\nkey = " + dir.File("relay.key") + "\n")},
      {.log_file = dir.File("stunnel.log"), .env = {}});
  ASSERT_TRUE(stunnel.WaitListening(tls_port)) << dir.Read("stunnel.log");

  struct Case {
    std::string name;
    bool skip_verify;
    std::string fingerprint;
    bool want_ok;
  };
  // The certificate's SHA-256 in hex: the pin that matches.
  std::string pin = nt::Shell("openssl x509 -noout -fingerprint -sha256 -in '" +
                              dir.File("relay.crt") + "' | cut -d= -f2 | tr -d ':\\n'");
  // The pin is lowered to plain hex: openssl prints upper-case pairs, with the colons already cut
  // by tr.
  for (auto& ch : pin)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // 32 digest bytes make 64 digits; a failed openssl command would be caught here.
  ASSERT_EQ(pin.size(), 64u) << pin;
  // The wrong pin is well formed, 64 hex digits, so it fails by mismatch and not by its length.
  const std::vector<Case> cases = {
      {"verification skipped", true, "", true},
      {"right pin", false, pin, true},
      {"wrong pin", false, std::string(64, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayOption o;
    o.Server = "127.0.0.1";
    o.Port = tls_port;
    o.TLS = true;
    o.SNI = "relay.example.com";
    o.SkipCertVerify = c.skip_verify;
    o.Fingerprint = c.fingerprint;
    RelayDialer d(std::make_shared<TcpOnlyDialer>(), o);
    asio::io_context ioc;
    const std::string got =
        conn::RunTask(ioc, EchoOnce(d, "127.0.0.1:" + std::to_string(echo.Port())));
    if (c.want_ok) {
      EXPECT_EQ(got, "ok");
    } else {
      // A search from position 0 that must return 0 is a prefix test; the rest of the message may
      // vary.
      EXPECT_EQ(got.rfind("tls: failed to verify certificate", 0), 0u) << got;
    }
  }
}

}  // namespace
}  // namespace tarsel::transport::gost
