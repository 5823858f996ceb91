#include "transport/sudoku/http_tunnel_downlink.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/pipe.h"

namespace tarsel::transport::sudoku {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using conn::Task;
using Waited = UnacknowledgedDownlink::Waited;

std::string DownlinkText(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Writes each chunk into the pipe as one write, then closes its write side.
void WriteChunks(conn::ConnPtr end, std::vector<std::string> chunks) {
  asio::co_spawn(
      end->get_executor(),
      [end, chunks]() -> Task<void> {
        for (const auto& p : chunks) {
          auto w = co_await end->Write({reinterpret_cast<const uint8_t*>(p.data()), p.size()});
          if (w.err) co_return;
        }
        end->CloseWrite();
      },
      asio::detached);
}

// Every segment the downlink holds, framed as a stream pull sends it.
std::string AllChunks(UnacknowledgedDownlink& d) {
  std::string out;
  for (size_t i = 0; i < d.SegmentCount(); ++i)
    out += DownlinkText(d.StreamChunk(i));
  return out;
}

// A partly acknowledged segment is framed in the room its dropped front left; offsets outside
// what was read change nothing.
TEST(HttpTunnelDownlinkTest, AcknowledgedOffsetsFrameWhatIsLeft) {
  struct Case {
    uint64_t off;
    bool accepted;
    std::string chunks;  // after the acknowledgement
  } cases[] = {
      {0, true, "3\r\nabc\r\n5\r\ndefgh\r\n"},
      {2, true, "1\r\nc\r\n5\r\ndefgh\r\n"},
      {1, false, "1\r\nc\r\n5\r\ndefgh\r\n"},  // behind the acknowledged offset
      {3, true, "5\r\ndefgh\r\n"},
      {7, true, "1\r\nh\r\n"},
      {9, false, "1\r\nh\r\n"},  // beyond what was read
      {8, true, ""},
  };
  asio::io_context ioc;
  auto ends = common::net::deadline::HalfPipe(ioc.get_executor());
  conn::ConnPtr tunnel_end = ends.first, session_end = ends.second;
  auto downlink = std::make_shared<UnacknowledgedDownlink>(1 << 20);
  conn::RunTask(ioc, [&]() -> Task<void> {
    WriteChunks(tunnel_end, {"abc", "defgh"});
    downlink->StartReading(session_end);
    auto first = co_await downlink->WaitForSegment(1, conn::Clock::now() + 5s);
    EXPECT_EQ(first, Waited::kSegment);
    for (const auto& c : cases) {
      EXPECT_EQ(downlink->Acknowledge(c.off), c.accepted) << c.off;
      EXPECT_EQ(AllChunks(*downlink), c.chunks) << c.off;
    }
    EXPECT_EQ(downlink->Base(), 8u);
    auto end = co_await downlink->WaitForSegment(0, conn::Clock::now() + 5s);
    EXPECT_EQ(end, Waited::kEnd);
  }());
}

// A client that acknowledges nothing holds the reader at the bound; an acknowledgement lets it
// take the next chunk. Stop ends a reader waiting for room.
TEST(HttpTunnelDownlinkTest, TheReaderWaitsAtTheMemoryBound) {
  asio::io_context ioc;
  auto ends = common::net::deadline::HalfPipe(ioc.get_executor());
  conn::ConnPtr tunnel_end = ends.first, session_end = ends.second;
  // One block is past the bound already.
  auto downlink = std::make_shared<UnacknowledgedDownlink>(1);
  conn::RunTask(ioc, [&]() -> Task<void> {
    WriteChunks(tunnel_end, {"first", "second", "third"});
    downlink->StartReading(session_end);
    auto first = co_await downlink->WaitForSegment(0, conn::Clock::now() + 5s);
    EXPECT_EQ(first, Waited::kSegment);
    auto held = co_await downlink->WaitForSegment(1, conn::Clock::now() + 100ms);
    EXPECT_EQ(held, Waited::kTimeout);
    EXPECT_EQ(downlink->Sent(), 5u);
    EXPECT_TRUE(downlink->Acknowledge(5));
    auto second = co_await downlink->WaitForSegment(0, conn::Clock::now() + 5s);
    EXPECT_EQ(second, Waited::kSegment);
    EXPECT_EQ(DownlinkText(downlink->Segment(0)), "second");
    downlink->Stop();
    auto stopped = co_await downlink->WaitForSegment(1, conn::Clock::now() + 5s);
    EXPECT_EQ(stopped, Waited::kFailed);
    tunnel_end->Close();
  }());
}

}  // namespace
}  // namespace tarsel::transport::sudoku
