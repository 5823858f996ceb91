// The SOCKS listener's decisions with a recording tunnel: what reaches the tunnel, with which
// user, and which datagrams are let through.
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "adapter/inbound/policy.h"
#include "common/net/conn/run_for_test.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "listener/socks/associations.h"
#include "listener/socks/udp.h"
#include "transport/socks5/udp_packet.h"

namespace tarsel::listener::socks {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  return std::vector<uint8_t>(v.begin(), v.end());
}

class SocksListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter::inbound::SetAllowedIPs({*adapter::inbound::ParsePrefix("0.0.0.0/0")});
    runner_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    if (tcp_) tcp_->Close();
    if (udp_) udp_->Close();
    work_.reset();
    ioc_.stop();
    runner_.join();
  }
  void Start(auth::AuthenticatorPtr users) {
    config::AuthServer config;
    config.Listen = "127.0.0.1:0";
    config.AuthStore = auth::NewAuthStore(std::move(users));
    auto l =
        sockets::StartProxy(kProxyKind, ioc_.get_executor(), component::listen::NewListenConfig(),
                            tunnel_, {adapter::inbound::WithInName("s")}, config);
    ASSERT_TRUE(l) << l.error().text();
    tcp_ = *l;
    config.Listen = tcp_->Address();
    auto u = NewUDPWithConfig(ioc_.get_executor(), component::listen::NewListenConfig(), tunnel_,
                              {adapter::inbound::WithInName("s")}, config);
    ASSERT_TRUE(u) << u.error().text();
    udp_ = *u;
  }
  tcp::endpoint Endpoint() {
    auto a = tcp_->Address();
    return {asio::ip::make_address_v4("127.0.0.1"),
            static_cast<uint16_t>(std::stoi(a.substr(a.rfind(':') + 1)))};
  }
  // Sends `request` on a new connection and reads until the listener closes it.
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& request, tcp::socket* keep = nullptr,
                                size_t expect = 0) {
    tcp::socket s(client_);
    s.connect(Endpoint());
    asio::write(s, asio::buffer(request));
    std::vector<uint8_t> reply(expect ? expect : 4096);
    boost::system::error_code ec;
    size_t n = asio::read(s, asio::buffer(reply), ec);
    reply.resize(n);
    if (keep) *keep = std::move(s);
    return reply;
  }
  // Waits a little for the tunnel to have seen `n` streams.
  size_t WaitTcp(size_t n) {
    for (int i = 0; i < 200 && tunnel_->Tcp().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return tunnel_->Tcp().size();
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::thread runner_;
  asio::io_context client_;
  std::shared_ptr<testing::FakeTunnel> tunnel_ = std::make_shared<testing::FakeTunnel>();
  std::shared_ptr<sockets::ProxyListener> tcp_;
  std::shared_ptr<UDPListener> udp_;
};

TEST_F(SocksListenerTest, UnknownFirstByteIsClosedSilently) {
  Start(nullptr);
  EXPECT_TRUE(Exchange(Bytes({'X', 1, 2, 3})).empty());
  EXPECT_TRUE(tunnel_->Tcp().empty());
}

TEST_F(SocksListenerTest, Socks4aNameThatCannotBeCarriedIsRefused) {
  Start(nullptr);
  std::vector<uint8_t> req = Bytes({4, 1, 0, 80, 0, 0, 0, 1, 'u', 0});
  req.insert(req.end(), 256, 'a');  // one byte longer than a destination name may be
  req.push_back(0);
  auto reply = Exchange(req);
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply[1], 93);
  EXPECT_TRUE(tunnel_->Tcp().empty());
}

TEST_F(SocksListenerTest, OnlyAVerifiedUserIsRecorded) {
  struct Case {
    const char* name;
    auth::AuthenticatorPtr users;
    std::vector<uint8_t> request;
    size_t reply_size;
    std::string want_user;
  } cases[] = {
      // SOCKS5 offering only user/password to a listener without users: let through, but the
      // name was never checked.
      {"socks5 unchecked", nullptr,
       Bytes({5, 1, 2, 1, 3, 'b', 'o', 'b', 1, 'x', 5, 1, 0, 1, 127, 0, 0, 1, 0, 9}), 2 + 2 + 10,
       ""},
      {"socks5 verified", auth::NewAuthenticator({{"bob", "x"}}),
       Bytes({5, 1, 2, 1, 3, 'b', 'o', 'b', 1, 'x', 5, 1, 0, 1, 127, 0, 0, 1, 0, 9}), 2 + 2 + 10,
       "bob"},
      {"socks4 unchecked", nullptr, Bytes({4, 1, 0, 9, 127, 0, 0, 1, 'b', 'o', 'b', 0}), 8, ""},
      {"socks4 verified", auth::NewAuthenticator({{"bob", ""}}),
       Bytes({4, 1, 0, 9, 127, 0, 0, 1, 'b', 'o', 'b', 0}), 8, "bob"},
  };
  size_t seen = 0;
  for (auto& c : cases) {
    if (tcp_) tcp_->Close();
    if (udp_) udp_->Close();
    Start(c.users);
    tcp::socket keep(client_);
    Exchange(c.request, &keep, c.reply_size);
    ASSERT_EQ(WaitTcp(++seen), seen) << c.name;
    EXPECT_EQ(tunnel_->Tcp().back().InUser, c.want_user) << c.name;
    EXPECT_EQ(tunnel_->Tcp().back().InName, "s") << c.name;
    EXPECT_EQ(tunnel_->Tcp().back().DstPort, 9) << c.name;
  }
}

TEST_F(SocksListenerTest, DatagramsNeedALiveAssociation) {
  Start(nullptr);
  udp::socket client(client_, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const udp::endpoint listener(Endpoint().address(), Endpoint().port());
  auto send = [&](uint8_t fragment) {
    auto dg = transport::socks5::EncodeUDPPacket(Bytes({1, 192, 0, 2, 1, 0, 53}), Bytes({'q'}));
    (*dg)[2] = fragment;
    client.send_to(asio::buffer(*dg), listener);
  };
  auto wait_udp = [&](size_t n) {
    for (int i = 0; i < 100 && tunnel_->Udp().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return tunnel_->Udp().size();
  };

  send(0);  // nobody asked for an association: an open relay would pass it on
  EXPECT_EQ(wait_udp(1), 0u);

  tcp::socket control(client_);
  auto reply = Exchange(Bytes({5, 1, 0, 5, 3, 0, 1, 0, 0, 0, 0, 0, 0}), &control, 2 + 10);
  ASSERT_EQ(reply.size(), 12u);
  EXPECT_EQ(reply[5], 1);  // bound address: the listener's own
  EXPECT_EQ((reply[10] << 8) | reply[11], Endpoint().port());

  send(1);  // a fragment is never reassembled
  send(0);
  ASSERT_EQ(wait_udp(1), 1u);
  auto got = tunnel_->Udp()[0];
  EXPECT_EQ(got.metadata.DstPort, 53);
  EXPECT_EQ(got.metadata.InName, "s");
  EXPECT_EQ(std::string(got.packet->Data().begin(), got.packet->Data().end()), "q");

  // The answer comes back framed with the address it came from.
  auto from = common::net::conn::Addr::Udp(asio::ip::make_address("::ffff:192.0.2.1"), 53);
  auto sent = common::net::conn::RunTask(client_, got.packet->WriteBack(Bytes({'a'}), from));
  (void)sent;
  std::vector<uint8_t> answer(64);
  udp::endpoint sender;
  answer.resize(client.receive_from(asio::buffer(answer), sender));
  EXPECT_EQ(answer, Bytes({0, 0, 0, 1, 192, 0, 2, 1, 0, 53, 'a'}));
  got.packet->Drop();

  control.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  send(0);
  EXPECT_EQ(wait_udp(2), 1u) << "the association ended with its control connection";
}

// A client sends its first datagram as soon as it reads the UDP ASSOCIATE reply; the
// association must already count then. The listener's handlers run one at a time here, so the
// reply is seen before the handshake's coroutine resumes after writing it.
TEST(SocksAssociationTest, CountsBeforeTheReplyArrives) {
  adapter::inbound::SetAllowedIPs({*adapter::inbound::ParsePrefix("0.0.0.0/0")});
  asio::io_context ioc;
  config::AuthServer config;
  config.Listen = "127.0.0.1:0";
  config.AuthStore = auth::NewAuthStore(nullptr);
  auto l = sockets::StartProxy(kProxyKind, ioc.get_executor(), component::listen::NewListenConfig(),
                               std::make_shared<testing::FakeTunnel>(), {}, config);
  ASSERT_TRUE(l) << l.error().text();
  const auto address = (*l)->Address();
  const tcp::endpoint listener(
      asio::ip::make_address_v4("127.0.0.1"),
      static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  // A source address of its own, so that no other test's association can answer for it.
  const auto client_ip = asio::ip::make_address_v4("127.0.0.23");
  asio::io_context client_ioc;
  tcp::socket control(client_ioc, tcp::endpoint(client_ip, 0));
  control.connect(listener);
  asio::write(control, asio::buffer(Bytes({5, 1, 0, 5, 3, 0, 1, 0, 0, 0, 0, 0, 0})));
  bool replied = false;
  for (int i = 0; i < 10000 && !replied; ++i) {
    ioc.poll_one();
    replied = control.available() >= 2 + 10;
    if (!replied) std::this_thread::yield();
  }
  ASSERT_TRUE(replied);
  EXPECT_TRUE(HasAssociation(client_ip));
  control.close();
  std::thread runner([&ioc] { ioc.run_for(std::chrono::seconds(5)); });
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = !HasAssociation(client_ip);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  (*l)->Close();
  ioc.stop();
  runner.join();
  EXPECT_TRUE(ended) << "the association ended with its control connection";
}

}  // namespace
}  // namespace tarsel::listener::socks
