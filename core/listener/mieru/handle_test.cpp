// Each request is answered before anything else: success for connect and UDP associate, and
// "command not supported" for any other command, whose stream is then closed.
#include "listener/mieru/handle.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/pipe.h"
#include "listener/sockets/fake_tunnel_for_test.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::listener::mieru {
namespace {

namespace asio = boost::asio;
namespace conn = common::net::conn;

TEST(MieruHandle, RepliesToEveryCommandAndServesOnlyConnectAndUdpAssociate) {
  struct Case {
    uint8_t command;
    uint8_t reply;
    bool stream_ends;  // the server closed the stream after the reply
  };
  const Case cases[] = {{1, 0, false}, {3, 0, false}, {2, 7, true}, {9, 7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.command});
    asio::io_context ioc;
    auto tunnel = std::make_shared<testing::FakeTunnel>();
    auto handler = std::make_shared<const handler::ListenerHandler>(tunnel, constant::MIERU,
                                                                    handler::Additions{});
    auto [client, server] = common::net::Pipe(ioc.get_executor());
    transport::mieru::Request request;
    request.command = c.command;
    request.host = "example.com";
    request.port = 80;
    request.destination = *transport::socks5::ParseAddr("example.com:80");
    asio::co_spawn(ioc, Handle(server, handler, request, "bob"), asio::detached);
    conn::RunTask(ioc, [&, client = client]() -> conn::Task<void> {
      std::array<uint8_t, 10> reply{};
      EXPECT_FALSE(co_await transport::socks5::ReadFull(*client, reply));
      EXPECT_EQ(reply, (std::array<uint8_t, 10>{5, c.reply, 0, 1, 0, 0, 0, 0, 0, 0}));
      if (c.stream_ends) {
        std::array<uint8_t, 1> more;
        conn::IoResult r = co_await client->Read(more);
        EXPECT_TRUE(r.err);
      }
      client->Close();
    }());
    if (c.command == 1) {
      ASSERT_EQ(tunnel->Tcp().size(), 1u);
      EXPECT_EQ(tunnel->Tcp()[0].Host, "example.com");
      EXPECT_EQ(tunnel->Tcp()[0].DstPort, 80);
      EXPECT_EQ(tunnel->Tcp()[0].InUser, "bob");
      EXPECT_EQ(tunnel->Tcp()[0].Type, constant::MIERU);
    } else {
      EXPECT_TRUE(tunnel->Tcp().empty());
    }
  }
}

}  // namespace
}  // namespace tarsel::listener::mieru
