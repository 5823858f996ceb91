// The enrollment tunnel of a TLSMirror listener: which streams it keeps for the control
// service (tcp to port 80 of the control host, in any letter case), that the rest reach the
// listener's tunnel, and a client's confirmation served through it.
#include "listener/security/tlsmirror_enrollment_tunnel.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/cancel/context.h"
#include "common/net/conn/run_for_test.h"
#include "constant/network.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "transport/tlsmirror/enrollment.h"

namespace tarsel::listener::security {
namespace {

namespace tlsmirror = transport::tlsmirror;

// 32 bytes 00..1f in standard base64; its control host is below.
constexpr char kTunnelKey[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr char kControlHost[] = "gs62rj99e7so8tqrma8ipsb7to.tlsmirror-controlconnection.v2fly.arpa";

config::TLSMirror EnrollingBlock() {
  config::TLSMirror c;
  c.PrimaryKey = kTunnelKey;
  c.Dest = "127.0.0.1:443";
  c.ConnectionEnrolment.emplace();
  return c;
}

TEST(TLSMirrorEnrollmentTunnel, WrapsOnlyWithEnrolmentAndAGoodKey) {
  auto inner = std::make_shared<testing::FakeTunnel>();
  config::TLSMirror plain = EnrollingBlock();
  plain.ConnectionEnrolment.reset();
  EXPECT_EQ(WrapTLSMirrorTunnel(plain, inner), inner);
  config::TLSMirror bad_key = EnrollingBlock();
  bad_key.PrimaryKey = "AAEC";
  EXPECT_EQ(WrapTLSMirrorTunnel(bad_key, inner), inner);
  auto wrapped = std::dynamic_pointer_cast<TLSMirrorEnrollmentTunnel>(
      WrapTLSMirrorTunnel(EnrollingBlock(), inner));
  ASSERT_TRUE(wrapped);

  struct Case {
    const char* name;
    constant::NetWork network;
    std::string host;
    uint16_t port;
    bool control;
  };
  std::string upper = kControlHost;
  for (char& ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Case cases[] = {
      {"control host, port 80", constant::TCP, kControlHost, 80, true},
      {"upper case", constant::TCP, upper, 80, true},
      {"port 443", constant::TCP, kControlHost, 443, false},
      {"another host on 80", constant::TCP, "site.test", 80, false},
      {"udp", constant::UDP, kControlHost, 80, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constant::Metadata m;
    m.NetWork = c.network;
    m.Host = c.host;
    m.DstPort = c.port;
    EXPECT_EQ(wrapped->IsControlConnection(m), c.control);
  }
}

TEST(TLSMirrorEnrollmentTunnel, ControlStreamIsServedAndOthersGoOn) {
  auto inner = std::make_shared<testing::FakeTunnel>();
  auto tunnel = WrapTLSMirrorTunnel(EnrollingBlock(), inner);
  auto key = tlsmirror::DecodePrimaryKey(kTunnelKey);
  ASSERT_TRUE(key.ok());
  std::array<uint8_t, 32> client_random{}, server_random{};
  client_random.fill(0x21);
  server_random.fill(0x42);
  auto removal = tlsmirror::EnrollmentProcessor::For(*key)->Add(client_random, server_random);
  ASSERT_TRUE(removal.ok());

  tlsmirror::Config config;
  config.primary_key = kTunnelKey;
  config.connection_enrolment = tlsmirror::ConnectionEnrolment{};
  // As the listener's handler would hand over the stream a client opened to `address`.
  config.enrollment_dialer =
      [tunnel](
          context::ContextPtr, std::string, std::string address,
          tlsmirror::DialMarks) -> common::net::conn::Task<Result<common::net::conn::ConnPtr>> {
    auto [client, server] = co_await common::net::conn::TcpPair();
    auto m = std::make_shared<constant::Metadata>();
    m->NetWork = constant::TCP;
    m->Host = address.substr(0, address.rfind(':'));
    m->DstPort = 80;
    tunnel->HandleTCPConn(server, m);
    co_return common::net::conn::ConnPtr(client);
  };
  boost::asio::io_context ioc;
  Error err = common::net::conn::RunTask(
      ioc, tlsmirror::VerifyConnectionEnrollment(context::cancel::Context::Background(), config,
                                                 *key, client_random, server_random));
  EXPECT_FALSE(err) << err.text();
  EXPECT_TRUE(inner->Tcp().empty());
  (*removal)();

  // Any other stream is the listener's tunnel's.
  common::net::conn::RunTask(ioc, [tunnel]() -> common::net::conn::Task<void> {
    auto [client, server] = co_await common::net::conn::TcpPair();
    auto m = std::make_shared<constant::Metadata>();
    m->NetWork = constant::TCP;
    m->Host = kControlHost;
    m->DstPort = 443;
    tunnel->HandleTCPConn(server, m);
    (void)client->Close();
  }());
  ASSERT_EQ(inner->Tcp().size(), 1u);
  EXPECT_EQ(inner->Tcp()[0].DstPort, 443);
}

}  // namespace
}  // namespace tarsel::listener::security
