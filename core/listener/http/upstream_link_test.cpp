#include "listener/http/upstream_link.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <string>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"

namespace tarsel::listener::http {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;

// When a layer of the destination moves the way down itself (a cipher opening its chunks), the
// relay writes everything into the tunnel end. Each write waits until the listener has taken
// it: a client that reads slowly holds back the reads of the destination, instead of the whole
// download piling up in memory at the speed the destination sends.
TEST(UpstreamLink, WritesOfTheWayDownWaitForTheListener) {
  asio::io_context ioc;
  const auto [listener_end, tunnel_end] = NewUpstreamLink(ioc.get_executor());
  const std::string block(32 * 1024, 'b');
  constexpr int kBlocks = 8;
  int written = 0;
  asio::co_spawn(
      ioc,
      [&, tunnel = tunnel_end]() -> nc::Task<void> {
        for (int i = 0; i < kBlocks; ++i) {
          nc::IoResult w = co_await tunnel->Write(nc::Bytes(block));
          if (w.err) co_return;
          ++written;
        }
        (void)tunnel->CloseWrite();
      },
      asio::detached);
  ioc.poll();
  // Nothing read yet: the first write is still held.
  EXPECT_EQ(written, 0);

  // The listener takes every byte in order, then the end of the stream.
  const auto received =
      nc::RunTask(ioc, [&, listener = listener_end]() -> nc::Task<std::pair<std::string, Error>> {
        std::string got;
        std::string room(5000, '\0');
        auto bytes = std::span(reinterpret_cast<uint8_t*>(room.data()), room.size());
        for (;;) {
          nc::IoResult r = co_await listener->Read(bytes);
          got.append(room.data(), r.n);
          if (r.err) co_return std::make_pair(got, r.err);
        }
      }());
  EXPECT_EQ(received.first, std::string(kBlocks * block.size(), 'b'));
  EXPECT_TRUE(Is(received.second, nc::kEOF)) << received.second.text();
  EXPECT_EQ(written, kBlocks);
}

// A write still held when the listener gives up ends with the closed pipe, so the relay stops.
TEST(UpstreamLink, AHeldWriteEndsWhenTheListenerCloses) {
  asio::io_context ioc;
  const auto [listener_end, tunnel_end] = NewUpstreamLink(ioc.get_executor());
  std::optional<nc::IoResult> result;
  asio::co_spawn(
      ioc,
      [&, tunnel = tunnel_end]() -> nc::Task<void> {
        result = co_await tunnel->Write(nc::Bytes("response bytes"));
      },
      asio::detached);
  ioc.poll();
  EXPECT_FALSE(result.has_value());
  (void)listener_end->Close();
  ioc.restart();
  ioc.poll();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(Is(result->err, nc::kClosedPipe)) << result->err.text();
}

}  // namespace
}  // namespace tarsel::listener::http
