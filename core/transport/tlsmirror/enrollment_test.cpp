// Enrollment on both ends without a TLS session: the control host of a key, the registry of
// relayed sessions, the control service's answers to good and broken requests, and the
// client's whole confirmation over HTTP/2 on a loopback TCP pair to that service.
#include "transport/tlsmirror/enrollment.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/cancel/context.h"
#include "common/net/conn/run_for_test.h"
#include "transport/tlsmirror/dial.h"
#include "transport/tlsmirror/enrollment_message.h"
#include "transport/tlsmirror/session_for_test.h"

namespace tarsel::transport::tlsmirror {
namespace {

using testing::CountingBytes;
using testing::kTestClientRandom;
using testing::kTestPrimaryKey;
using testing::kTestServerRandom;

// 32 bytes 00..1f in standard base64.
constexpr char kEnrollKeyText[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

TEST(TLSMirrorEnrollment, ControlHostIsLowerBase32HexOfTheServerIdentifier) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "co"},
      {"fo", "cpng"},
      {"foo", "cpnmu"},
      {"foob", "cpnmuog"},
      {"fooba", "cpnmuoj1"},
      {"foobar", "cpnmuoj1e8"},
  };
  for (const auto& [in, out] : vectors) {
    EXPECT_EQ(LowerBase32Hex({reinterpret_cast<const uint8_t*>(in.data()), in.size()}), out);
  }
  // The identifier of key 00..1f is 870c2dcd2971f984775bb2912cf167ee.
  auto host = ServerIdentifierHost(kTestPrimaryKey);
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(*host, "gs62rj99e7so8tqrma8ipsb7to.tlsmirror-controlconnection.v2fly.arpa");
  for (uint8_t first : {0x00, 0x55, 0xe0}) {
    auto other = ServerIdentifierHost(CountingBytes(first));
    ASSERT_TRUE(other.ok());
    const std::string label = other->substr(0, other->find('.'));
    EXPECT_EQ(label.size(), 26u);
    EXPECT_EQ(label.find_first_not_of("0123456789abcdefghijklmnopqrstuv"), std::string::npos);
    EXPECT_EQ(other->substr(26), kControlHostSuffix);
  }
  EXPECT_EQ(ServerIdentifierHost(std::vector<uint8_t>(31)).error().text(),
            "tlsmirror: invalid primary key size");
}

TEST(TLSMirrorEnrollment, RegistryHoldsEachSessionOnceUntilItsRemoval) {
  const PrimaryKey key = CountingBytes(0x70);
  auto processor = EnrollmentProcessor::For(key);
  EXPECT_EQ(processor, EnrollmentProcessor::For(key));
  auto removal = processor->Add(kTestClientRandom, kTestServerRandom);
  ASSERT_TRUE(removal.ok());
  EXPECT_EQ(processor->Add(kTestClientRandom, kTestServerRandom).error().text(),
            "tlsmirror: enrollment connection already exists");
  EXPECT_EQ(processor->Verify(kTestClientRandom, kTestServerRandom).value_or(false), true);
  // The same randoms under another key are another session.
  EXPECT_EQ(EnrollmentProcessor::For(CountingBytes(0x71))
                ->Verify(kTestClientRandom, kTestServerRandom)
                .value_or(true),
            false);
  (*removal)();
  EXPECT_EQ(processor->Verify(kTestClientRandom, kTestServerRandom).value_or(true), false);
  EXPECT_TRUE(processor->Add(kTestClientRandom, kTestServerRandom).ok());
  EXPECT_EQ(
      processor->Verify(std::span(kTestClientRandom).first(31), kTestServerRandom).error().text(),
      "tlsmirror: enrollment request is missing handshake random");
}

std::vector<uint8_t> RequestBody(std::vector<uint8_t> prefix, std::span<const uint8_t> client,
                                 std::span<const uint8_t> server) {
  EnrollmentRequest r{.server_identifier = std::vector<uint8_t>(16, 0x11),
                      .client_random = {client.begin(), client.end()},
                      .server_random = {server.begin(), server.end()},
                      .field4 = {},
                      .field5 = {}};
  std::vector<uint8_t> body = std::move(prefix);
  const auto encoded = EncodeEnrollmentRequest(r);
  body.insert(body.end(), encoded.begin(), encoded.end());
  return body;
}

TEST(TLSMirrorEnrollment, ControlServiceAnswers) {
  const PrimaryKey key = CountingBytes(0x80);
  auto processor = EnrollmentProcessor::For(key);
  auto removal = processor->Add(kTestClientRandom, kTestServerRandom);
  ASSERT_TRUE(removal.ok());
  const HandshakeRandom unknown = CountingBytes(0x90);
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    EnrollmentAnswer want;
  };
  const std::string text = "text/plain; charset=utf-8";
  const Case cases[] = {
      {"registered",
       RequestBody({}, kTestClientRandom, kTestServerRandom),
       {200, "application/octet-stream", "\x08\x01"}},
      {"never relayed",
       RequestBody({}, kTestClientRandom, unknown),
       {200, "application/octet-stream", ""}},
      {"field 9 before field 1",
       RequestBody({0x48, 0x05}, kTestClientRandom, kTestServerRandom),
       {200, "application/octet-stream", "\x08\x01"}},
      {"client random of 31 bytes",
       RequestBody({}, std::span(kTestClientRandom).first(31), kTestServerRandom),
       {500, text,
        "failed to verify connection enrollment: tlsmirror: enrollment request is missing "
        "handshake random\n"}},
      {"single byte 00",
       {0x00},
       {400, text, "failed to unmarshal request: tlsmirror: invalid protobuf field number\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EnrollmentAnswer got = AnswerEnrollmentRequest(*processor, c.body);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.content_type, c.want.content_type);
    EXPECT_EQ(got.body, c.want.body);
  }
  (*removal)();
}

// What the client's enrollment dialer was asked for.
struct DialSeen {
  std::string network;
  std::string address;
  DialMarks marks;
};

// The client's confirmation against the control service on a loopback pair, as the listener
// would serve it; gives the client's error text.
std::string ConfirmOverLoopback(const Config& config, const HandshakeRandom& server_random,
                                DialSeen* seen) {
  boost::asio::io_context ioc;
  Config with_dialer = config;
  with_dialer.enrollment_dialer = [seen](context::ContextPtr, std::string network,
                                         std::string address,
                                         DialMarks marks) -> conn::Task<Result<conn::ConnPtr>> {
    *seen = {network, address, marks};
    auto [client, server] = co_await common::net::conn::TcpPair();
    boost::asio::co_spawn(
        server->get_executor(),
        [server = conn::ConnPtr(server)]() -> conn::Task<void> {
          Error err = co_await ServeEnrollmentControlConnection(
              common::cancel::Context::Background(), server, kEnrollKeyText);
          EXPECT_FALSE(err) << err.text();
        },
        boost::asio::detached);
    co_return conn::ConnPtr(client);
  };
  Error err = common::net::conn::RunTask(
      ioc, VerifyConnectionEnrollment(common::cancel::Context::Background(), with_dialer,
                                      kTestPrimaryKey, kTestClientRandom, server_random));
  return err.text();
}

TEST(TLSMirrorEnrollment, ClientConfirmsOverHTTP2WithTheControlService) {
  auto removal =
      EnrollmentProcessor::For(kTestPrimaryKey)->Add(kTestClientRandom, kTestServerRandom);
  ASSERT_TRUE(removal.ok());
  const std::string host = *ServerIdentifierHost(kTestPrimaryKey);
  const auto id = *DeriveEnrollmentServerIdentifier(kTestPrimaryKey);
  struct Case {
    const char* name;
    std::string egress;
    HandshakeRandom server_random;
    std::string error;
  };
  const Case cases[] = {
      {"registered session", "", kTestServerRandom, ""},
      {"egress named: the control dial refuses a loop", "out", kTestServerRandom, ""},
      {"session never relayed", "", CountingBytes(0xa0), "tlsmirror: connection enrollment failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.primary_key = kEnrollKeyText;
    config.connection_enrolment = ConnectionEnrolment{"", c.egress};
    DialSeen seen;
    EXPECT_EQ(ConfirmOverLoopback(config, c.server_random, &seen), c.error);
    EXPECT_EQ(seen.network, "tcp");
    EXPECT_EQ(seen.address, host + ":80");
    EXPECT_TRUE(seen.marks.enrollment_bypassed);
    EXPECT_EQ(seen.marks.loopback_identifier, std::optional(id));
    EXPECT_EQ(seen.marks.refuse_loopback, !c.egress.empty());
  }
  (*removal)();

  boost::asio::io_context ioc;
  Config no_dialer;
  no_dialer.connection_enrolment = ConnectionEnrolment{};
  EXPECT_EQ(
      common::net::conn::RunTask(
          ioc, VerifyConnectionEnrollment(common::cancel::Context::Background(), no_dialer,
                                          kTestPrimaryKey, kTestClientRandom, kTestServerRandom))
          .text(),
      "tlsmirror: connection enrolment requires an enrollment dialer");
}

// A dial that carries the loopback mark of its own server stops before the carrier handshake;
// the mark without refusal, or another server's mark, lets it go on to the handshake.
TEST(TLSMirrorEnrollment, DialRefusesToLoopBackToItsOwnServer) {
  const auto id = *DeriveEnrollmentServerIdentifier(kTestPrimaryKey);
  auto other_id = id;
  other_id[0] ^= 1;
  struct Case {
    const char* name;
    std::optional<std::array<uint8_t, 16>> identifier;
    bool refuse;
    bool handshake_runs;
  };
  const Case cases[] = {
      {"own server, refused", id, true, false},
      {"own server, not refused", id, false, true},
      {"another server", other_id, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    Config config;
    config.primary_key = kEnrollKeyText;
    config.connection_enrolment = ConnectionEnrolment{};
    config.marks = {.loopback_identifier = c.identifier,
                    .refuse_loopback = c.refuse,
                    .enrollment_bypassed = true};
    bool handshake_ran = false;
    CarrierHandshake handshake =
        [&handshake_ran](context::ContextPtr, conn::ConnPtr) -> conn::Task<Result<CarrierSession>> {
      handshake_ran = true;
      co_return Error::New("refused by the test");
    };
    const std::string got = common::net::conn::RunTask(ioc, [&]() -> conn::Task<std::string> {
      auto [client, server] = co_await common::net::conn::TcpPair();
      auto hidden = co_await Dial(common::cancel::Context::Background(), client, config, handshake);
      (void)server->Close();
      co_return hidden.error().text();
    }());
    EXPECT_EQ(handshake_ran, c.handshake_runs);
    EXPECT_EQ(got, c.handshake_runs ? "tlsmirror: carrier handshake failed: refused by the test"
                                    : "tlsmirror: loopback protection refused dialing to self");
  }
}

}  // namespace
}  // namespace tarsel::transport::tlsmirror
