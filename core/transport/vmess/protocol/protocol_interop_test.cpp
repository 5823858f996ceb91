// The VMess client of this library against v2ray's VMess inbound, towards an echo server (TCP
// and UDP): each body security, with the AEAD header (alterId 0) and the legacy one (alterId 4),
// with and without padding. (v2ray 4.34 refuses the authenticated-length option of this
// library's chunks; that option is proven between this library's own ends only.)
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "common/ntp/clock.h"
#include "support/echo_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "transport/vmess/protocol/client.h"

namespace tarsel::transport::vmess::protocol {
namespace {

namespace asio = boost::asio;
using common::net::conn::RunTask;
using common::net::conn::Task;

// Both ids are written into the v2ray config and given to the client, which must also use the same
// alterId as the config.
constexpr char kAeadUser[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr char kLegacyUser[] = "27848739-7e62-4138-9fd3-098a63964b6b";

// Starts one v2ray process for each test, listening on a free loopback port and forwarding to the
// destination a request names, here the echo server. The process is declared last, so it is
// destroyed first, before the directory that holds its config and log.
class VmessAgainstV2ray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nerovik::testing::FindProgram("v2ray").empty()) GTEST_SKIP() << "v2ray not installed";
    const std::string config =
        R"({"log":{"loglevel":"info"},"inbounds":[{"listen":"127.0.0.1","port":)" +
        std::to_string(port_) + R"(,"protocol":"vmess","settings":{"clients":[{"id":")" +
        kAeadUser + R"(","alterId":0},{"id":")" + kLegacyUser +
        R"(","alterId":4}]}}],"outbounds":[{"protocol":"freedom"}]})";
    v2ray_ = nerovik::testing::PeerProcess({"v2ray", "-config", dir_.Write("config.json", config)},
                                           {.log_file = dir_.File("v2ray.log"), .env = {}});
    ASSERT_TRUE(v2ray_.WaitListening(port_)) << dir_.Read("v2ray.log");
  }

  // Streams and datagrams each get their own connection to v2ray from here. The check is an EXPECT
  // because ASSERT leaves with a plain return statement, which a coroutine may not contain.
  Task<common::net::conn::ConnPtr> Dial() {
    auto tcp = co_await common::net::conn::DialTcp({asio::ip::address_v4::loopback(), port_});
    EXPECT_TRUE(tcp.ok());
    // A refused request must fail the test, not hang it.
    (*tcp)->SetDeadline(common::net::conn::Clock::now() + std::chrono::seconds(10));
    co_return *tcp;
  }

  nerovik::testing::TempDir dir_;
  nerovik::testing::EchoServer echo_;
  uint16_t port_ = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess v2ray_;
};

TEST_F(VmessAgainstV2ray, EchoesEveryBodySecurity) {
  struct Case {
    const char* security;
    bool legacy;
    bool padding;
    bool auth_length;
  };
  const std::vector<Case> cases = {
      {"aes-128-gcm", false, false, false},
      {"chacha20-poly1305", false, false, false},
      {"chacha20-poly1305", false, true, false},
      {"aes-128-cfb", false, false, false},
      {"none", false, false, false},
      {"zero", false, false, false},
      {"auto", false, true, false},
      {"aes-128-gcm", true, false, false},
      {"chacha20-poly1305", true, true, false},
      {"aes-128-cfb", true, false, false},
      {"none", true, false, false},
      {"zero", true, false, false},
  };
  std::vector<uint8_t> payload(200000);
  RAND_bytes(payload.data(), static_cast<int>(payload.size()));
  for (const Case& c : cases) {
    const std::string name = std::string(c.security) + (c.legacy ? " legacy" : " aead") +
                             (c.padding ? " padding" : "") + (c.auth_length ? " auth-length" : "");
    auto client = Client::New({.user_id = c.legacy ? kLegacyUser : kAeadUser,
                               .security = c.security,
                               .alter_id = c.legacy ? 4 : 0,
                               .global_padding = c.padding,
                               .authenticated_length = c.auth_length});
    ASSERT_TRUE(client.ok());
    asio::io_context ioc;
    const auto target = *socks5::ParseAddr("127.0.0.1:" + std::to_string(echo_.Port()));
    // The coroutine reports its first failure as text and success as an empty string, so that the
    // check after RunTask can name the case and add v2ray's log.
    std::string failure = RunTask(ioc, [&]() -> Task<std::string> {
      auto s = co_await client->StreamConn(co_await Dial(), target, true);
      if (!s) co_return s.error().text();
      auto w = co_await (*s)->Write(payload);
      if (w.err) co_return "write: " + w.err.text();
      std::vector<uint8_t> back;
      std::vector<uint8_t> buf(9000);
      // The client has not ended its own direction, so the echo does not end either: the loop
      // counts bytes instead of waiting for the end of the stream. With 9000 bytes at most per
      // read, 200000 bytes take at least 23 reads.
      while (back.size() < payload.size()) {
        auto r = co_await (*s)->Read(buf);
        // Bytes are kept before the error is looked at, because one result can carry both.
        back.insert(back.end(), buf.begin(), buf.begin() + static_cast<long>(r.n));
        if (r.err) co_return "read after " + std::to_string(back.size()) + ": " + r.err.text();
      }
      (*s)->Close();
      co_return back == payload ? "" : "different bytes";
    }());
    EXPECT_EQ(failure, "") << name << "\n" << dir_.Read("v2ray.log");

    // The same client then carries datagrams over a second connection, since the first one was
    // used up by the stream.
    failure = RunTask(ioc, [&]() -> Task<std::string> {
      auto pc = co_await client->PacketConn(co_await Dial(), target, false);
      if (!pc) co_return pc.error().text();
      std::vector<uint8_t> buf(2000);
      for (size_t size : {1, 1200}) {
        // The fill byte is the size modulo 256: 1 for the first datagram and 176 for the one of
        // 1200 bytes, so an answer to the wrong datagram differs in content as well as in length.
        std::vector<uint8_t> d(size, static_cast<uint8_t>(size));
        co_await (*pc)->WriteTo(d, {});
        auto r = co_await (*pc)->ReadFrom(buf);
        if (r.err) co_return "udp read: " + r.err.text();
        if (std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<long>(r.n)) != d)
          co_return "udp: different bytes";
      }
      (*pc)->Close();
      co_return "";
    }());
    EXPECT_EQ(failure, "") << name << " (UDP)\n" << dir_.Read("v2ray.log");
  }
}

// The request's time is the NTP-corrected clock: v2ray accepts it within two minutes of its own
// clock, so an offset of 30 seconds still passes and one of 10 minutes is refused.
TEST_F(VmessAgainstV2ray, TheRequestCarriesTheNtpCorrectedTime) {
  // No clock is given to the client, so its time follows the NTP offset set in the loop below. One
  // client serves both offsets, which shows that the time is read for each request and not once at
  // construction.
  auto client = Client::New({.user_id = kAeadUser, .security = "aes-128-gcm"});
  ASSERT_TRUE(client.ok());
  const auto target = *socks5::ParseAddr("127.0.0.1:" + std::to_string(echo_.Port()));
  for (const auto& [offset, accepted] :
       {std::pair{std::chrono::seconds(30), true}, std::pair{std::chrono::seconds(600), false}}) {
    common::ntp::SetOffset(offset);
    asio::io_context ioc;
    const std::string failure = RunTask(ioc, [&]() -> Task<std::string> {
      auto s = co_await client->StreamConn(co_await Dial(), target, true);
      if (!s) co_return s.error().text();
      const std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
      // A refused request need not fail here, as the bytes may be sent before v2ray judges them;
      // the read below decides.
      auto w = co_await (*s)->Write(ping);
      if (w.err) co_return "write: " + w.err.text();
      std::vector<uint8_t> buf(16);
      // v2ray holds a refused connection open: three seconds tell.
      (*s)->SetDeadline(common::net::conn::Clock::now() + std::chrono::seconds(3));
      auto r = co_await (*s)->Read(buf);
      (*s)->Close();
      if (r.err) co_return "read: " + r.err.text();
      co_return std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<long>(r.n)) == ping
          ? ""
          : "different bytes";
    }());
    // For the offset of 600 seconds a failure of any step counts as the refusal, and its text is
    // printed only when the outcome is not the expected one.
    EXPECT_EQ(failure.empty(), accepted) << offset.count() << " s: " << failure;
  }
  // The offset is not tied to this client and would shift the clock of later tests in the process.
  common::ntp::SetOffset(std::chrono::nanoseconds(0));
}

}  // namespace
}  // namespace tarsel::transport::vmess::protocol
