// The application protocols the client offers reach the server whether the server is named by
// a host name or by an IP address (which is not sent as server name): openssl s_server picks
// "h2" from them.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/conn/tcp_conn.h"
#include "component/ca/tls_config.h"
#include "component/tls/client.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::component::tls {
namespace {

namespace nc = common::net::conn;

Result<std::string> Negotiated(uint16_t port, const std::string& server_name) {
  boost::asio::io_context ioc;
  return nc::RunTask(ioc, [&]() -> nc::Task<Result<std::string>> {
    auto tcp = co_await nc::DialTcp({boost::asio::ip::make_address("127.0.0.1"), port});
    if (!tcp) co_return tcp.error();
    auto settings = std::make_shared<ca::TLSConfig>();
    settings->ServerName = server_name;
    // The test server's certificate is self-signed, so with verification on the handshake would
    // fail before a protocol could be read.
    settings->InsecureSkipVerify = true;
    settings->NextProtos = {"h2", "http/1.1"};
    ca::Option option;
    option.TLSConfig = settings;
    auto config = ca::GetTLSConfig(option);
    if (!config) co_return config.error();
    auto tls = Client(*tcp, *config);
    if (!tls) co_return tls.error();
    // A null context makes HandshakeContext run the plain handshake, with no deadline or
    // cancellation to end it.
    context::cancel::ContextPtr no_context;
    if (Error err = co_await (*tls)->HandshakeContext(no_context)) co_return err;
    std::string chosen = (*tls)->NegotiatedProtocol();
    (*tls)->Close();
    co_return chosen;
  }());
}

TEST(TlsClientAlpnInterop, OfferedProtocolsGoOutForNamesAndAddresses) {
  if (nerovik::testing::FindProgram("openssl").empty()) GTEST_SKIP() << "needs openssl";
  nerovik::testing::TempDir dir("nv-tls-alpn");
  // -nodes leaves the key unencrypted, so s_server can load it without asking for a passphrase.
  nerovik::testing::Shell("cd " + dir.Path() +
                          " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256"
                          " -nodes -keyout k.pem -out c.pem -subj /CN=test.local -days 1"
                          " >/dev/null 2>&1");
  const uint16_t port = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess server(
      {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
       dir.File("c.pem"), "-key", dir.File("k.pem"), "-alpn", "h2,http/1.1", "-www"},
      {.log_file = "/dev/null", .env = {}});
  // Negotiated dials once without retrying, so the server must be accepting before the loop
  // starts.
  ASSERT_TRUE(server.WaitListening(port));
  for (const char* name : {"test.local", "127.0.0.1"}) {
    auto chosen = Negotiated(port, name);
    ASSERT_TRUE(chosen.ok()) << name << ": " << chosen.error().text();
    // A lost offer shows up here, as an empty string, not in the ok() check above.
    EXPECT_EQ(*chosen, "h2") << name;
  }
}

}  // namespace
}  // namespace tarsel::component::tls
