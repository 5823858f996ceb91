// The Sudoku framing of a session: its wire bytes, how writes are cut, id reuse after a wrap,
// reset reasons, and that a reader who falls behind is waited for rather than cut off.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/mux/frame.h"
#include "transport/mux/session.h"
#include "transport/socks5/read_addr.h"

namespace tarsel::transport::mux {
namespace {

namespace asio = boost::asio;
using conn::IoResult;

// The braces pick the iterator-pair constructor, as string_view iterators do not convert to
// uint8_t.
std::vector<uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Pins the wire layout: a type byte, the stream id and the payload length as four big-endian bytes
// each, then the payload. Types are 1 open, 2 data, 3 close and 4 reset. A keep-alive is empty
// data on stream 0. A reset is two frames, the reason ("reset" when none is given) and then a
// close for the same stream. Go-away has no form here and encodes to nothing.
TEST(SudokuFramingTest, GoldenFrames) {
  struct Case {
    const char* name;
    std::vector<uint8_t> got;
    std::vector<uint8_t> want;
  };
  const std::vector<uint8_t> target = {0x01, 127, 0, 0, 1, 0x01, 0xbb};
  const std::vector<Case> cases = {
      {"open with target",
       EncodeOpen(Framing::kSudoku, 1, 0, target),
       {1, 0, 0, 0, 1, 0, 0, 0, 7, 0x01, 127, 0, 0, 1, 0x01, 0xbb}},
      {"empty open", EncodeOpen(Framing::kSudoku, 0x01020304), {1, 1, 2, 3, 4, 0, 0, 0, 0}},
      {"data", EncodeData(Framing::kSudoku, 7, Bytes("hi")), {2, 0, 0, 0, 7, 0, 0, 0, 2, 'h', 'i'}},
      {"keep-alive", EncodePing(Framing::kSudoku, 0, false), {2, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"close", EncodeFin(Framing::kSudoku, 0xffffffff), {3, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}},
      {"reset without reason",
       EncodeReset(Framing::kSudoku, 2),
       {4, 0, 0, 0, 2, 0, 0, 0, 5, 'r', 'e', 's', 'e', 't', 3, 0, 0, 0, 2, 0, 0, 0, 0}},
      {"reset with reason",
       EncodeReset(Framing::kSudoku, 2, "no"),
       {4, 0, 0, 0, 2, 0, 0, 0, 2, 'n', 'o', 3, 0, 0, 0, 2, 0, 0, 0, 0}},
      {"no go-away", EncodeGoAway(Framing::kSudoku, 0), {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want) << c.name;
}

// `fault` picks one of three outcomes: empty means a whole frame, "none" means neither a frame nor
// a failure yet, and other text is the exact failure. `kind`, `stream` and `payload` are compared
// just for the first.
TEST(SudokuFramingTest, ReaderTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> wire;
    Frame::Kind kind;
    uint32_t stream;
    std::vector<uint8_t> payload;
    std::string fault;  // empty: the frame comes out
  };
  // The two length cases sit on either side of the limit: 0, 4, 0, 0 is 262144 and accepted, 0, 4,
  // 0, 1 is 262145 and refused from the header alone.
  const std::vector<Case> cases = {
      {"open", {1, 0, 0, 0, 9, 0, 0, 0, 1, 0xaa}, Frame::Kind::kOpen, 9, {0xaa}, ""},
      {"data", {2, 0, 0, 1, 0, 0, 0, 0, 1, 0x55}, Frame::Kind::kData, 256, {0x55}, ""},
      {"keep-alive", {2, 0, 0, 0, 0, 0, 0, 0, 0}, Frame::Kind::kNop, 0, {}, ""},
      {"close", {3, 0, 0, 0, 4, 0, 0, 0, 0}, Frame::Kind::kFin, 4, {}, ""},
      {"reset", {4, 0, 0, 0, 4, 0, 0, 0, 1, 'x'}, Frame::Kind::kReset, 4, {'x'}, ""},
      {"largest payload header", {2, 0, 0, 0, 1, 0, 4, 0, 0}, Frame::Kind::kData, 1, {}, "none"},
      {"too long", {2, 0, 0, 0, 1, 0, 4, 0, 1}, {}, 0, {}, "invalid mux frame length: 262145"},
      {"type 0", {0, 0, 0, 0, 1, 0, 0, 0, 0}, {}, 0, {}, "unknown mux frame type: 0"},
      {"type 5", {5, 0, 0, 0, 1, 0, 0, 0, 0}, {}, 0, {}, "unknown mux frame type: 5"},
  };
  for (const auto& c : cases) {
    FrameReader reader(Framing::kSudoku, kSudokuMaxPayload);
    reader.Feed(c.wire);
    auto f = reader.Next();
    // Handled ahead of the comparison below, since "none" is a marker and not a text the reader
    // reports.
    if (c.fault == "none") {
      // A header of the largest payload is fine and waits for its body.
      EXPECT_FALSE(f.has_value()) << c.name;
      EXPECT_TRUE(reader.Failed().empty()) << c.name;
      continue;
    }
    // For good frames `fault` is empty, so this also checks that the reader did not fail.
    EXPECT_EQ(reader.Failed(), c.fault) << c.name;
    if (!c.fault.empty()) {
      EXPECT_FALSE(f.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(f.has_value()) << c.name;
    EXPECT_EQ(f->kind, c.kind) << c.name;
    EXPECT_EQ(f->stream, c.stream) << c.name;
    EXPECT_EQ(f->payload, c.payload) << c.name;
  }
}

TEST(SudokuFramingTest, WrappedIdsSkipZeroAndLiveOnes) {
  // The search looks at the keys alone, so null streams will do.
  std::map<uint32_t, StreamPtr> live = {{0xffffffff, nullptr}, {1, nullptr}, {3, nullptr}};
  uint32_t next = 0xfffffffe;
  // From 0xfffffffe the first call takes that id. The second finds 0xffffffff in use, wraps, skips
  // 0 and the live 1, and gives 2. The third skips the live 3 and gives 4.
  EXPECT_EQ(NextFreeStreamID(next, live), 0xfffffffeu);
  EXPECT_EQ(NextFreeStreamID(next, live), 2u);
  EXPECT_EQ(NextFreeStreamID(next, live), 4u);
  uint32_t fresh = 1;
  EXPECT_EQ(NextFreeStreamID(fresh, {}), 1u);
  EXPECT_EQ(NextFreeStreamID(fresh, {}), 2u);
}

// Reads the carrier's far end raw and gives the frames a client session sent, until `bytes`
// of stream data came.
Task<std::vector<Frame>> FramesUntil(conn::ConnPtr raw, size_t bytes) {
  FrameReader reader(Framing::kSudoku, kSudokuMaxPayload);
  std::vector<Frame> frames;
  std::vector<uint8_t> buf(64u << 10);
  size_t data = 0;
  // Counts stream data alone, so the open frame is returned too but does not bring the end nearer.
  // A read error ends the loop early, and the caller then sees fewer frames.
  while (data < bytes) {
    IoResult r = co_await raw->Read(buf);
    if (r.err) break;
    reader.Feed(std::span(buf.data(), r.n));
    while (auto f = reader.Next()) {
      // The size is taken before the move below empties the frame.
      if (f->kind == Frame::Kind::kData) data += f->payload.size();
      frames.push_back(std::move(*f));
    }
  }
  co_return frames;
}

TEST(SudokuFramingTest, WritesAreCutAt128KiBAndOpenCarriesTarget) {
  asio::io_context ioc;
  SessionConfig config;
  // `max_frame` keeps its default of 32768, yet frames of 131072 are expected below: the cut for
  // Sudoku does not follow that setting.
  config.framing = Framing::kSudoku;
  conn::RunTask(ioc, [&]() -> Task<void> {
    auto pair = co_await conn::TcpPair();
    auto client = Session::Start(Session::Role::kClient, pair.first, config);
    const std::vector<uint8_t> target = {0x03, 1, 'a', 0, 80};
    auto stream = co_await client->Open(target);
    EXPECT_TRUE(stream.ok());
    if (!stream) co_return;
    std::vector<uint8_t> data(300000, 0x5a);
    auto writer = [](StreamPtr s, std::vector<uint8_t> data) -> Task<void> {
      (void)co_await s->Write(data);
    };
    // Spawned rather than awaited: a write returns once its frames left, and nothing reads the far
    // end until FramesUntil runs.
    asio::co_spawn(ioc, writer(*stream, data), asio::detached);
    std::vector<Frame> frames = co_await FramesUntil(pair.second, data.size());
    std::vector<size_t> sizes;
    for (const auto& f : frames)
      if (f.kind == Frame::Kind::kData) sizes.push_back(f.payload.size());
    // 300000 bytes are two cuts of 131072 and a rest of 300000 - 262144 = 37856.
    EXPECT_EQ(sizes, (std::vector<size_t>{131072, 131072, 37856}));
    EXPECT_FALSE(frames.empty());
    if (frames.empty()) co_return;
    EXPECT_EQ(frames[0].kind, Frame::Kind::kOpen);
    EXPECT_EQ(frames[0].stream, 1u);
    EXPECT_EQ(frames[0].payload, target);
    client->Close();
  }());
}

struct Pair {
  std::shared_ptr<Session> client;
  std::shared_ptr<Session> server;
};

// Sets the framing itself, so callers may pass a default config; both ends get the same one.
Task<Pair> SessionPair(SessionConfig config) {
  auto pair = co_await conn::TcpPair();
  config.framing = Framing::kSudoku;
  co_return Pair{Session::Start(Session::Role::kClient, pair.first, config),
                 Session::Start(Session::Role::kServer, pair.second, config)};
}

// A reader that sleeps while 8 MiB (twice the session buffer) arrive is waited for: the
// session stops reading the carrier instead of resetting the stream, and every byte comes.
TEST(SudokuFramingTest, SlowReaderIsWaitedForNotReset) {
  asio::io_context ioc;
  SessionConfig config;
  conn::RunTask(ioc, [&]() -> Task<void> {
    Pair p = co_await SessionPair(config);
    const std::vector<uint8_t> target = {1};
    auto opened = co_await p.client->Open(target);
    auto accepted = co_await p.server->Accept();
    EXPECT_TRUE(opened.ok() && accepted.ok());
    if (!opened || !accepted) co_return;
    EXPECT_EQ((*accepted)->OpenPayload(), target);
    const size_t total = 8u << 20;
    auto writer = [](StreamPtr s, size_t total) -> Task<void> {
      // One buffer serves all rounds, because Write returns only after its frames left and the
      // next fill cannot change bytes still queued.
      std::vector<uint8_t> chunk(1u << 20);
      for (size_t i = 0; i < total / chunk.size(); ++i) {
        // Chunk i is filled with the value i, so a lost, repeated or swapped chunk shows. The
        // check below gets the value back from the offset: byte 3145728 is 3 << 20 and must be 3.
        std::fill(chunk.begin(), chunk.end(), static_cast<uint8_t>(i));
        IoResult w = co_await s->Write(chunk);
        if (w.err) break;
      }
      // Reached after a failed write as well, so the reader sees an end instead of waiting for the
      // missing bytes.
      s->CloseWrite();
    };
    asio::co_spawn(ioc, writer(*accepted, total), asio::detached);
    // The client reads nothing in this time, while the server's writer pushes far more than the
    // client session may hold.
    asio::steady_timer pause(ioc, std::chrono::milliseconds(300));
    co_await pause.async_wait(asio::use_awaitable);
    std::vector<uint8_t> got(total);
    Error err = co_await socks5::ReadFull(**opened, got);
    EXPECT_FALSE(err) << err.text();
    bool same = true;
    for (size_t i = 0; i < total; ++i)
      same = same && got[i] == static_cast<uint8_t>(i >> 20);
    EXPECT_TRUE(same);
    p.client->Close();
    p.server->Close();
  }());
}

TEST(SudokuFramingTest, ResetReasonAndRefusedOpens) {
  asio::io_context ioc;
  conn::RunTask(ioc, [&]() -> Task<void> {
    Pair p = co_await SessionPair({});
    auto opened = co_await p.client->Open();
    auto accepted = co_await p.server->Accept();
    EXPECT_TRUE(opened.ok() && accepted.ok());
    if (!opened || !accepted) co_return;
    // The server refuses the stream with a reason the client reads, trimmed.
    auto wire = EncodeReset(Framing::kSudoku, (*accepted)->ID(), " \tgone away\r\n");
    (void)co_await p.server->Carrier()->Write(wire);
    std::vector<uint8_t> buf(16);
    // Nothing was sent as data on this stream, so the read ends through the reset and its error
    // carries the peer's reason.
    IoResult r = co_await (*opened)->Read(buf);
    // Blanks and line ends go from both ends of the reason; the space inside it stays.
    EXPECT_EQ(r.err.text(), "gone away");
    // A deadline on a quiet stream fires.
    auto second = co_await p.client->Open();
    // The reset ended one stream, not the session, so another open still works.
    EXPECT_TRUE(second.ok());
    if (!second) co_return;
    (*second)->SetReadDeadline(conn::Clock::now() + std::chrono::milliseconds(50));
    // Neither side writes to this stream, so the deadline alone can end the read, about 50 ms on.
    IoResult quiet = co_await (*second)->Read(buf);
    EXPECT_EQ(quiet.err, conn::kTimeout);
    p.client->Close();
    p.server->Close();
  }());
}

}  // namespace
}  // namespace tarsel::transport::mux
