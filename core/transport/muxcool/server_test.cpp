/*
 * Tests the server end to end and the frame reader on its own. The first test runs Serve on one
 * end of a TCP pair with echoing handlers and plays the client on the other end, using EncodeFrame
 * and FrameReader. The second feeds FrameReader directly, with valid bytes split at each position
 * and with malformed frames.
 */
#include "transport/muxcool/server.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>

#include "common/net/conn/run_for_test.h"
#include "transport/muxcool/frame.h"

namespace tarsel::transport::muxcool {
namespace {

namespace asio = boost::asio;
using conn::IoResult;
using conn::Task;

Frame DataFrame(uint16_t id, Status status, std::string data,
                std::optional<std::string> target = std::nullopt, Network network = Network::kTCP) {
  Frame f;
  f.session = id;
  f.status = status;
  f.network = network;
  if (target) f.target = socks5::ParseAddr(*target);
  // Empty data leaves the data bit off, so an End frame made here is metadata alone.
  if (!data.empty()) {
    f.option = kOptionData;
    f.data.assign(data.begin(), data.end());
  }
  return f;
}

// Reads frames from the client's side of the carrier until `enough` says so or it ended.
Task<std::vector<Frame>> ReadFrames(conn::Conn& c,
                                    std::function<bool(const std::vector<Frame>&)> enough) {
  // The reader lives for one call: part of a frame left over at the end would be lost to the next
  // call. The test avoids this by waiting for the whole echo before it sends End.
  FrameReader reader;
  std::vector<Frame> out;
  std::vector<uint8_t> buf(4096);
  // Asked after all frames of a read are taken, so the result may hold more than enough needed.
  while (!enough(out)) {
    IoResult r = co_await c.Read(buf);
    if (r.err) break;
    reader.Feed(std::span(buf.data(), r.n));
    while (auto f = reader.Next())
      out.push_back(std::move(*f));
  }
  co_return out;
}

Task<void> EchoStream(conn::ConnPtr s) {
  std::vector<uint8_t> buf(1024);
  for (;;) {
    IoResult r = co_await s->Read(buf);
    // Data is echoed before the error is looked at, in case both come in one result.
    if (r.n > 0) co_await s->Write(std::span(buf.data(), r.n));
    if (r.err) break;
  }
  // This sends the End frame that the test waits for after its own End.
  s->Close();
}

Task<void> EchoPackets(conn::PacketConnPtr pc) {
  std::vector<uint8_t> buf(2048);
  for (;;) {
    conn::ReadFromResult r = co_await pc->ReadFrom(buf);
    if (r.err) break;
    co_await pc->WriteTo(std::span(buf.data(), r.n), r.addr);
  }
  pc->Close();
}

// A client's TCP and UDP sub-connections on one carrier, written with the test's own frame
// writer: the server hands each to its handler with the destination of the New frame, data
// goes both ways in Keep frames (a UDP answer names its source), and End closes.
TEST(MuxCoolServerTest, ServesTcpAndUdpSubConnections) {
  asio::io_context ioc;
  std::vector<std::string> destinations;
  Handlers handlers;
  handlers.stream = [&](conn::ConnPtr s, socks5::Addr d) {
    destinations.push_back("tcp " + d.String());
    asio::co_spawn(ioc, EchoStream(std::move(s)), asio::detached);
  };
  handlers.packet = [&](conn::PacketConnPtr pc, socks5::Addr d) {
    destinations.push_back("udp " + d.String());
    asio::co_spawn(ioc, EchoPackets(std::move(pc)), asio::detached);
  };
  std::vector<Frame> got;
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto pair = co_await conn::TcpPair();
    asio::co_spawn(ioc, Serve(pair.second, handlers), asio::detached);
    // Three frames go out in one write, so the server has to cut them apart and keep session 1's
    // two pieces separate from session 2's datagram.
    std::vector<uint8_t> wire = EncodeFrame(DataFrame(1, Status::kNew, "hello", "web.test:80"));
    auto udp = EncodeFrame(DataFrame(2, Status::kNew, "query", "127.0.0.1:53", Network::kUDP));
    wire.insert(wire.end(), udp.begin(), udp.end());
    auto more = EncodeFrame(DataFrame(1, Status::kKeep, " world"));
    wire.insert(wire.end(), more.begin(), more.end());
    co_await pair.first->Write(wire);
    // The echo may join the two TCP pieces: wait for all eleven bytes and the datagram.
    auto echoed = [](const std::vector<Frame>& frames) {
      size_t tcp = 0;
      bool udp = false;
      for (const Frame& f : frames) {
        if (f.session == 1) tcp += f.data.size();
        if (f.session == 2) udp = true;
      }
      // "hello" and " world" are 5 + 6 bytes.
      return tcp >= 11 && udp;
    };
    got = co_await ReadFrames(*pair.first, echoed);
    co_await pair.first->Write(EncodeFrame(DataFrame(1, Status::kEnd, "")));
    // After the echo nothing but the server's End is due, so one frame is enough.
    auto end = co_await ReadFrames(*pair.first, [](const auto& f) { return !f.empty(); });
    got.insert(got.end(), end.begin(), end.end());
    pair.first->Close();
  }());
  // The order is fixed, as the server handles frames one at a time in the order they were sent.
  EXPECT_EQ(destinations, (std::vector<std::string>{"tcp web.test:80", "udp 127.0.0.1:53"}));
  std::string tcp;
  std::string udp;
  bool ended = false;
  for (const Frame& f : got) {
    if (f.session == 1 && f.status == Status::kKeep)
      tcp += std::string(f.data.begin(), f.data.end());
    if (f.session == 2 && f.status == Status::kKeep) {
      udp += std::string(f.data.begin(), f.data.end());
      ASSERT_TRUE(f.target);
      EXPECT_EQ(f.target->String(), "127.0.0.1:53");
    }
    if (f.session == 1 && f.status == Status::kEnd) ended = true;
  }
  EXPECT_EQ(tcp, "hello world");
  EXPECT_EQ(udp, "query");
  EXPECT_TRUE(ended);
}

TEST(MuxCoolFrameTest, CutFramesReassembleAndBrokenOnesFail) {
  std::vector<uint8_t> wire = EncodeFrame(DataFrame(7, Status::kNew, "abc", "[::1]:443"));
  auto keep = EncodeFrame(DataFrame(7, Status::kKeep, std::string(300, 'x')));
  wire.insert(wire.end(), keep.begin(), keep.end());
  // The frames are 31 and 308 bytes long, so this tries cuts 0 to 339. A cut at 30 must give no
  // frame before the second Feed, a cut at 31 exactly one; the two ends feed one empty piece.
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    FrameReader reader;
    std::vector<Frame> frames;
    reader.Feed(std::span(wire).first(cut));
    while (auto f = reader.Next())
      frames.push_back(*f);
    reader.Feed(std::span(wire).subspan(cut));
    while (auto f = reader.Next())
      frames.push_back(*f);
    ASSERT_EQ(frames.size(), 2u) << cut;
    EXPECT_EQ(frames[0].target->String(), "[::1]:443");
    EXPECT_EQ(frames[1].data.size(), 300u);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> wire;
  };
  // The first two fail on the length alone: 2 is below 4, and 0x7365 is 29541, above 512, so no
  // body is awaited. The last two declare 9 bytes and carry all 9, so the network byte 7 and the
  // address type 9 are what is refused.
  const std::vector<Case> broken = {
      {"short metadata", {0, 2, 0, 1}},
      {"metadata too long", {0x73, 0x65, 0x73, 0x73}},
      {"unknown status", {0, 4, 0, 1, 9, 0}},
      {"new without destination", {0, 4, 0, 1, 1, 0}},
      {"unknown network", {0, 9, 0, 1, 1, 0, 7, 0, 80, 1, 1}},
      {"unknown address type", {0, 9, 0, 1, 1, 0, 1, 0, 80, 9, 1}},
  };
  for (const Case& c : broken) {
    FrameReader reader;
    reader.Feed(c.wire);
    EXPECT_FALSE(reader.Next()) << c.name;
    // Next also returns nothing for an incomplete frame, so the recorded fault is what proves the
    // rejection.
    EXPECT_FALSE(reader.Failed().empty()) << c.name;
  }
}

}  // namespace
}  // namespace tarsel::transport::muxcool
