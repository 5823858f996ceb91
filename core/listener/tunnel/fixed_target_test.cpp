// Fixed-target tunnels: each datagram reaches the tunnel whole with the fixed target, or not at
// all, and answers go back to its sender from the tunnel's port.
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/net/conn/run_for_test.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "listener/tunnel/fixed_target.h"

namespace tarsel::listener::tunnel {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

TEST(FixedTargetTunnel, OversizedDatagramIsDroppedAndAnswersComeFromTheTunnelPort) {
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::thread runner([&] { ioc.run(); });
  auto recorder = std::make_shared<testing::FakeTunnel>();
  EXPECT_EQ(NewUDP(ioc.get_executor(), "127.0.0.1:0", "192.0.2.10:99999", "", {}, recorder)
                .error()
                .text(),
            "invalid target address 192.0.2.10:99999");
  auto pc = NewUDP(ioc.get_executor(), "127.0.0.1:0", "192.0.2.10:53", "PROXY",
                   component::listen::NewListenConfig(), recorder);
  ASSERT_TRUE(pc) << pc.error().text();
  const std::string bound = (*pc)->Address();
  const udp::endpoint to(asio::ip::make_address("127.0.0.1"),
                         static_cast<uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1))));

  asio::io_context client_ioc;
  udp::socket client(client_ioc, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  client.send_to(asio::buffer(std::string(20000, 'x')), to);  // more than a buffer holds
  client.send_to(asio::buffer(std::string(16384, 'y')), to);  // exactly a buffer
  for (int i = 0; i < 200 && recorder->Udp().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto got = recorder->Udp();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].packet->Data().size(), 16384u);
  EXPECT_EQ(got[0].metadata.DstPort, 53);
  EXPECT_EQ(got[0].metadata.SpecialProxy, "PROXY");
  EXPECT_EQ(got[0].metadata.Type, constant::TUNNEL);

  // Whatever address the tunnel names, the answer goes to the sender from the tunnel's port.
  auto elsewhere = common::net::conn::Addr::Udp(asio::ip::make_address("198.51.100.1"), 9);
  auto sent = common::net::conn::RunTask(
      client_ioc, got[0].packet->WriteBack(std::vector<uint8_t>{'o', 'k'}, elsewhere));
  EXPECT_TRUE(sent);
  char answer[16];
  udp::endpoint from;
  size_t n = client.receive_from(asio::buffer(answer), from);
  EXPECT_EQ(std::string(answer, n), "ok");
  EXPECT_EQ(from, to);
  got[0].packet->Drop();

  (*pc)->Close();
  (*pc)->Close();
  work.reset();
  ioc.stop();
  runner.join();
}

}  // namespace
}  // namespace tarsel::listener::tunnel
