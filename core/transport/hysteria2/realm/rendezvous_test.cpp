// Both realm ends against the own realm server and a stand-in STUN server on loopback: the
// owner registers the address STUN found for its socket and keeps the event stream open; a
// caller's rendezvous gets that address by the punch that came back, while the owner's QUIC
// reader never sees a punch or a STUN answer. Once the owner closes, the realm is gone.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/udp_conn.h"
#include "component/ca/keypair.h"
#include "listener/realm/listener.h"
#include "transport/hysteria2/realm/caller.h"
#include "transport/hysteria2/realm/owner.h"
#include "transport/hysteria2/realm/punch.h"

namespace tarsel::transport::hysteria2::realm {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::shared_ptr<nc::UdpConn> LoopbackSocket(nc::Executor ex) {
  return std::make_shared<nc::UdpConn>(
      asio::ip::udp::socket(ex, {asio::ip::address_v4::loopback(), 0}));
}

// Answers every Binding request with the sender's address (XOR-MAPPED-ADDRESS, IPv4).
nc::Task<void> ServeStun(nc::PacketConnPtr pc) {
  for (;;) {
    nc::PacketRead r = co_await pc->WaitReadFrom();
    if (r.data.Len() == 0) co_return;
    auto d = r.data.Bytes();
    if (!LooksLikeStun(d)) continue;
    const auto ip = r.addr.IP().to_v4().to_bytes();
    const uint16_t port = r.addr.Port() ^ 0x2112;
    std::vector<uint8_t> answer = {0x01, 0x01, 0, 12, 0x21, 0x12, 0xA4, 0x42};
    answer.insert(answer.end(), d.begin() + 8, d.begin() + 20);
    answer.insert(answer.end(), {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, uint8_t(port >> 8),
                                 uint8_t(port), uint8_t(ip[0] ^ 0x21), uint8_t(ip[1] ^ 0x12),
                                 uint8_t(ip[2] ^ 0xA4), uint8_t(ip[3] ^ 0x42)});
    co_await pc->WriteTo(answer, r.addr);
  }
}

// What QUIC would read from the owner's socket.
nc::Task<void> ReadAsQuic(std::shared_ptr<RendezvousSocket> s, std::vector<std::string>* saw) {
  for (;;) {
    nc::PacketRead r = co_await s->WaitReadFrom();
    if (r.data.Len() == 0) co_return;
    auto d = r.data.Bytes();
    saw->emplace_back(d.begin(), d.end());
  }
}

nc::Task<void> Pause(nc::Clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

struct RendezvousSeen {
  Result<nc::Addr> owner = Error::New("not run");
  std::string owner_local;
  std::vector<std::string> quic_saw;
  uint64_t absorbed = 0;
  std::string after_close;
  std::string wrong_pin;
};

// Over HTTP, and over HTTPS with the realm server's certificate pinned by fingerprint.
class RealmRendezvous : public ::testing::TestWithParam<bool> {};

TEST_P(RealmRendezvous, CallerFindsTheOwnerByItsPunchAndQuicSeesNoneOfIt) {
  const bool tls = GetParam();
  asio::io_context ioc;
  listener::realm::Hysteria2RealmServer settings;
  settings.Enable = true;
  settings.Listen = "127.0.0.1:0";
  settings.Token = "realm-secret";
  std::string fingerprint;
  if (tls) {
    auto pair = component::ca::NewRandomTLSKeyPair("p256");
    ASSERT_TRUE(pair);
    settings.Certificate = pair->certificate_pem;
    settings.PrivateKey = pair->key_pem;
    fingerprint = pair->fingerprint;
  }
  auto server = listener::realm::Listener::New(ioc.get_executor(), {}, nullptr, settings);
  ASSERT_TRUE(server) << server.error().text();
  const std::string url = std::string(tls ? "https" : "http") +
                          "://127.0.0.1:" + std::to_string((*server)->AddrList()[0].Port()) + "/";

  RendezvousSeen got;
  RealmEndpoint endpoint;
  endpoint.server_url = url;
  endpoint.realm_id = "home";
  endpoint.token = "realm-secret";
  if (tls) {
    endpoint.http.TLS.TLSConfig = std::make_shared<component::ca::TLSConfig>();
    endpoint.http.TLS.Fingerprint = fingerprint;
    endpoint.http.ServerName = "realm.test";
  }
  auto test = [&got, &endpoint, &server, &ioc, tls]() -> nc::Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto stun = LoopbackSocket(ex);
    asio::co_spawn(ex, ServeStun(stun), asio::detached);
    const std::string stun_at = stun->LocalAddr().String();

    auto socket = std::make_shared<RendezvousSocket>(LoopbackSocket(ex));
    got.owner_local = socket->LocalAddr().String();
    asio::co_spawn(ex, ReadAsQuic(socket, &got.quic_saw), asio::detached);
    OwnerConfig owned;
    owned.endpoint = endpoint;
    owned.stun_servers = {stun_at};
    auto owner = Owner::Start(socket, owned);

    CallerConfig caller;
    caller.endpoint = endpoint;
    caller.stun_servers = {stun_at};
    auto pc = LoopbackSocket(ex);
    // The owner registers within moments; until then the realm is unknown (404).
    for (int i = 0; i < 50; ++i) {
      got.owner = co_await Rendezvous(*pc, caller, nc::Clock::now() + 8s);
      if (got.owner) break;
      co_await Pause(100ms);
    }
    if (got.owner) {
      const std::vector<uint8_t> data = {'q', 'u', 'i', 'c'};
      co_await pc->WriteTo(data, *got.owner);
      co_await Pause(300ms);
    }
    got.absorbed = socket->PunchesAbsorbed();
    if (tls) {
      // A caller that pins another certificate never gets as far as the realm's answer.
      CallerConfig stranger = caller;
      stranger.endpoint.http.TLS.Fingerprint = std::string(64, '0');
      auto refused = co_await Rendezvous(*pc, stranger, nc::Clock::now() + 3s);
      got.wrong_pin = refused ? refused->String() : refused.error().text();
    }
    owner->Close();
    co_await Pause(500ms);
    auto gone = co_await Rendezvous(*pc, caller, nc::Clock::now() + 3s);
    got.after_close = gone ? gone->String() : gone.error().text();
    socket->Close();
    stun->Close();
    pc->Close();
    (*server)->Close();
    ioc.stop();
  };
  asio::co_spawn(ioc, test(), asio::detached);
  ioc.run();

  ASSERT_TRUE(got.owner) << got.owner.error().text();
  EXPECT_EQ(got.owner->String(), got.owner_local);
  EXPECT_EQ(got.quic_saw, std::vector<std::string>{"quic"});
  EXPECT_GT(got.absorbed, 0u);
  EXPECT_NE(got.after_close.find("404"), std::string::npos) << got.after_close;
  if (tls) {
    EXPECT_NE(got.wrong_pin.find("failed to verify certificate"), std::string::npos)
        << got.wrong_pin;
  }
}

INSTANTIATE_TEST_SUITE_P(Transport, RealmRendezvous, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Https" : "Http");
});

TEST(RealmPunch, OnlyTheAttemptsOwnPunchFromThePeerCounts) {
  const auto secret = PunchSecret::Random();
  const auto other = PunchSecret::Random();
  const auto punch = MakePunch(secret, PunchRole::kOwner);
  EXPECT_EQ(punch.size(), kPunchLength);
  EXPECT_TRUE(LooksLikePunch(punch));
  EXPECT_TRUE(IsPunchFrom(punch, secret, PunchRole::kOwner));
  EXPECT_FALSE(IsPunchFrom(punch, secret, PunchRole::kCaller));
  EXPECT_FALSE(IsPunchFrom(punch, other, PunchRole::kOwner));
  auto bent = punch;
  bent.back() ^= 1;
  EXPECT_FALSE(IsPunchFrom(bent, secret, PunchRole::kOwner));
  EXPECT_NE(MakePunch(secret, PunchRole::kOwner), punch);

  auto parsed = PunchSecret::FromHex(secret.NonceHex(), secret.ObfsHex());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->nonce, secret.nonce);
  std::string upper = secret.ObfsHex();
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(PunchSecret::FromHex(secret.NonceHex(), upper));
  EXPECT_FALSE(PunchSecret::FromHex(secret.NonceHex().substr(1), secret.ObfsHex()));
  EXPECT_FALSE(PunchSecret::FromHex(std::string(32, 'g'), secret.ObfsHex()));
}

}  // namespace
}  // namespace tarsel::transport::hysteria2::realm
