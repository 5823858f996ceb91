// The WebSocket transport against a raw end of a loopback TCP connection that reads and writes
// frames by hand, and client against server half.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/convert/base64.h"
#include "common/net/buffered_conn.h"
#include "common/net/conn/run_for_test.h"
#include "log/log.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"
#include "transport/socks5/read_addr.h"
#include "transport/vmess/websocket.h"
#include "transport/vmess/websocket_conn.h"
#include "transport/vmess/websocket_server.h"

namespace tarsel::transport::vmess {
namespace {

namespace asio = boost::asio;
namespace nc = common::net::conn;
using socks5::ReadFull;

// Bytes rise by 31 modulo 256. As 31 is odd, a value comes back only after 256 bytes, so lost,
// doubled or shifted bytes show up in a comparison. The seed moves the start: Pattern(3, 5) gives
// 5, 36, 67.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(i * 31 + seed);
  return v;
}

// One frame as a peer would send it.
std::vector<uint8_t> RawFrame(uint8_t opcode, std::span<const uint8_t> payload,
                              std::optional<uint32_t> mask = std::nullopt) {
  FrameHeader h;
  h.fin = true;
  h.opcode = opcode;
  h.length = payload.size();
  h.mask = mask;
  // The vector starts at the longest header size, so the encoder has room, and is then cut to the
  // size it returned. A masked payload of 300 bytes leaves 8 bytes here, and the payload is
  // appended behind them.
  std::vector<uint8_t> f(kMaxFrameHeader);
  f.resize(EncodeFrameHeader(f, h));
  const size_t at = f.size();
  f.insert(f.end(), payload.begin(), payload.end());
  // Only the payload is masked; the header, which carries the key, stays readable.
  if (mask) MaskAt(*mask, 0, std::span(f).subspan(at));
  return f;
}

// Reads one frame from a raw end: its header and unmasked payload.
nc::Task<std::pair<FrameHeader, std::vector<uint8_t>>> ReadRawFrame(nc::Conn& c,
                                                                    size_t* header_size) {
  std::array<uint8_t, kMaxFrameHeader> h{};
  // Two bytes are enough to know the header's size. Asking for more could take payload bytes, or
  // wait for bytes that never come when an empty unmasked frame is the last one sent.
  EXPECT_FALSE(co_await ReadFull(c, std::span(h).first(2)));
  const size_t size = FrameHeaderSize(h[0], h[1]);
  if (size > 2) {
    EXPECT_FALSE(co_await ReadFull(c, std::span(h).subspan(2, size - 2)));
  }
  // Callers that don't care about the header size pass null.
  if (header_size) *header_size = size;
  FrameHeader header = ParseFrameHeader(std::span(h).first(size));
  // The length comes from the wire, so the read below ends only when the whole payload has arrived
  // or the connection fails.
  std::vector<uint8_t> payload(header.length);
  EXPECT_FALSE(co_await ReadFull(c, payload));
  if (header.mask) MaskAt(*header.mask, 0, payload);
  co_return std::make_pair(header, payload);
}

TEST(WebsocketFrame, HeaderSizesAndRoundTrip) {
  struct Case {
    uint64_t length;
    size_t server, client;
  };
  // The lengths sit on both sides of the two limits, 125/126 and 65535/65536, where the length
  // field grows from 0 to 2 and then to 8 bytes. The length of 2^40 also needs bits above the
  // lower 32, which catches a length cut to 32 bits.
  for (const Case& c : {Case{0, 2, 6}, Case{125, 2, 6}, Case{126, 4, 8}, Case{65535, 4, 8},
                        Case{65536, 10, 14}, Case{uint64_t{1} << 40, 10, 14}}) {
    for (bool masked : {false, true}) {
      FrameHeader h;
      h.fin = true;
      h.opcode = kOpBinary;
      h.length = c.length;
      if (masked) h.mask = 0xa1b2c3d4;
      std::array<uint8_t, kMaxFrameHeader> out{};
      const size_t n = EncodeFrameHeader(out, h);
      EXPECT_EQ(n, masked ? c.client : c.server) << c.length;
      // The argument types pick the overload: this one sizes a header from length and masking, the
      // next from the two bytes just encoded. Both must agree with what the encoder wrote.
      EXPECT_EQ(FrameHeaderSize(c.length, masked), n) << c.length;
      EXPECT_EQ(FrameHeaderSize(out[0], out[1]), n) << c.length;
      FrameHeader back = ParseFrameHeader(std::span(out).first(n));
      EXPECT_EQ(back.length, c.length);
      // Comparing the optionals also covers the unmasked case, where both must be empty.
      EXPECT_EQ(back.mask, h.mask);
      EXPECT_EQ(back.opcode, kOpBinary);
      EXPECT_TRUE(back.fin);
    }
  }
}

TEST(WebsocketFrame, MaskingFromAnOffsetMatchesMaskingTheWhole) {
  std::vector<uint8_t> whole = Pattern(23);
  std::vector<uint8_t> pieces = whole;
  MaskAt(0x11223344, 0, whole);
  // The pieces start at offsets 0, 5 and 11, which are 0, 1 and 3 modulo 4. So MaskAt runs with
  // the key unturned and turned by one and by three bytes, and an error in the turning would make
  // the pieces differ from the whole.
  MaskAt(0x11223344, 0, std::span(pieces).first(5));
  MaskAt(0x11223344, 5, std::span(pieces).subspan(5, 6));
  MaskAt(0x11223344, 11, std::span(pieces).subspan(11));
  EXPECT_EQ(whole, pieces);
}

// Each side writes one frame per Write and WriteBuffer; the peer sees the right header size,
// the mask only from the client, and the payload intact. The buffer of WriteBuffer is masked
// in place, so its headroom must be used.
TEST(WebsocketConn, FramesAsWrittenBySides) {
  for (WebsocketSide side : {WebsocketSide::kClient, WebsocketSide::kServer}) {
    // These sizes reach all three forms of the length field, with the largest payload of the two
    // shorter ones.
    for (size_t size : {size_t{125}, size_t{126}, size_t{65535}, size_t{65536}}) {
      asio::io_context ioc;
      nc::RunTask(ioc, [&]() -> nc::Task<void> {
        auto pair = co_await nc::TcpPair();
        auto ws = std::make_shared<WebsocketConn>(pair.first, side);
        const std::vector<uint8_t> payload = Pattern(size);
        // Both writes finish before the peer reads anything, so the two frames, about 131 kB at
        // the largest size, have to fit into the socket buffers. Larger sizes would need a reader
        // running alongside.
        nc::IoResult w = co_await ws->Write(payload);
        EXPECT_FALSE(w.err);
        EXPECT_EQ(w.n, size);
        common::buf::Buffer b = common::buf::NewSize(kMaxFrameHeader + size);
        // Places the empty content 14 bytes into the buffer, so the payload written next has the
        // room in front that WriteBuffer builds its header in.
        b.Resize(kMaxFrameHeader, 0);
        b.Write(payload);
        Error buffered = co_await ws->WriteBuffer(std::move(b));
        EXPECT_FALSE(buffered) << buffered.text();
        // The first round reads the frame from Write, the second the one from WriteBuffer. Both
        // must look the same on the wire.
        for (int i = 0; i < 2; ++i) {
          size_t header_size = 0;
          auto frame = co_await ReadRawFrame(*pair.second, &header_size);
          const bool client = side == WebsocketSide::kClient;
          EXPECT_EQ(header_size, FrameHeaderSize(size, client)) << size;
          EXPECT_EQ(frame.first.mask.has_value(), client);
          EXPECT_EQ(frame.first.opcode, kOpBinary);
          EXPECT_TRUE(frame.second == payload) << size << " payload differs, write " << i;
        }
      }());
    }
  }
}

// A ping between data frames is answered with a pong carrying its payload and is not part of
// the stream; a close frame ends reading as the end of the stream.
TEST(WebsocketConn, PingsAnsweredAndCloseEndsTheStream) {
  asio::io_context ioc;
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto pair = co_await nc::TcpPair();
    auto ws = std::make_shared<WebsocketConn>(pair.first, WebsocketSide::kClient);
    // All four frames go out in one write, so control frames can sit in the same received batch as
    // data. The text frame checks that its payload joins the stream just like a binary one.
    std::vector<uint8_t> wire = RawFrame(kOpBinary, nc::Bytes("abc"));
    const std::vector<uint8_t> ping = RawFrame(kOpPing, nc::Bytes("hello"));
    const std::vector<uint8_t> def = RawFrame(kOpText, nc::Bytes("def"));
    // The payload is the status code in big-endian order: 0x03e8 is 1000.
    const std::vector<uint8_t> close = RawFrame(kOpClose, std::vector<uint8_t>{0x03, 0xe8});
    for (const auto* f : {&ping, &def, &close})
      wire.insert(wire.end(), f->begin(), f->end());
    EXPECT_FALSE((co_await pair.second->Write(wire)).err);
    std::string got;
    std::vector<uint8_t> buf(64);
    Error end;
    // The number of reads is left open, since a read may stop in front of a control frame. The
    // bytes are taken before the error is looked at, so that a read returning both loses nothing.
    for (;;) {
      nc::IoResult r = co_await ws->Read(buf);
      got += nc::Text(std::span(buf).first(r.n));
      if (r.err) {
        end = r.err;
        break;
      }
    }
    EXPECT_EQ(got, "abcdef");
    EXPECT_TRUE(Is(end, nc::kEOF)) << end.text();
    // The pong and the close answer were sent while the loop above was reading, so both are now
    // waiting in the socket, in the order of the frames they answer.
    auto pong = co_await ReadRawFrame(*pair.second, nullptr);
    EXPECT_EQ(pong.first.opcode, kOpPong);
    // This end is the client, so its control frames must be masked like its data frames.
    EXPECT_TRUE(pong.first.mask.has_value());
    EXPECT_EQ(nc::Text(pong.second), "hello");
    auto answer = co_await ReadRawFrame(*pair.second, nullptr);
    EXPECT_EQ(answer.first.opcode, kOpClose);
  }());
}

// A read cut by its deadline inside a frame header, and again inside the payload, goes on
// where it stopped once the deadline moves: no byte is lost or taken twice.
TEST(WebsocketConn, ReadCutByDeadlineResumes) {
  asio::io_context ioc;
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto pair = co_await nc::TcpPair();
    auto ws = std::make_shared<WebsocketConn>(pair.first, WebsocketSide::kServer);
    const std::vector<uint8_t> payload = Pattern(1000, 3);
    // 1000 payload bytes need a 2-byte extended length, and the key adds 4, which gives the 8-byte
    // header used in the offsets below.
    const std::vector<uint8_t> frame = RawFrame(kOpBinary, payload, 0x5a6b7c8d);
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(2000);
    // Cut after 3 header bytes (of 8), then after 500 payload bytes.
    size_t sent = 0;
    for (size_t cut : {size_t{3}, size_t{8 + 500}}) {
      // Each round sends only what lies between the last cut and this one: first 3 bytes, then
      // 505, which are the remaining 5 header bytes and 500 of payload.
      EXPECT_FALSE((co_await pair.second->Write(std::span(frame).subspan(sent, cut - sent))).err);
      sent = cut;
      for (;;) {
        // The deadline is moved before each read because one that has passed would cut the next
        // read too. The loop ends only on an error, so by then the reader has used up all that was
        // sent and is stopped inside the header or the payload.
        ws->SetReadDeadline(nc::Clock::now() + std::chrono::milliseconds(100));
        nc::IoResult r = co_await ws->Read(buf);
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
        if (r.err) {
          EXPECT_TRUE(Is(r.err, nc::kTimeout)) << r.err.text();
          break;
        }
      }
    }
    EXPECT_FALSE((co_await pair.second->Write(std::span(frame).subspan(8 + 500))).err);
    // A generous limit: if bytes were lost, the loop below ends with a timeout instead of waiting
    // for ever.
    ws->SetReadDeadline(nc::Clock::now() + std::chrono::seconds(5));
    // No close frame follows, so the byte count is what ends the loop.
    while (got.size() < payload.size()) {
      nc::IoResult r = co_await ws->Read(buf);
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
      if (r.err) {
        ADD_FAILURE() << r.err.text();
        break;
      }
    }
    EXPECT_TRUE(got == payload) << "bytes lost or doubled across the deadline";
  }());
}

// Frames of every kind, whole or cut anywhere by the reads of the stream below, read as the
// data frames' payloads in order: masked or not, with 16- and 64-bit lengths, empty frames and
// frames of an unknown kind passed over, a ping answered, and the close frame ending it.
TEST(WebsocketConn, FramesCutAnywhereReadWhole) {
  // More than 65535 bytes, so its frame needs the 64-bit length, while the 300-byte frame uses the
  // 16-bit one.
  const std::vector<uint8_t> large = Pattern(70000, 5);
  const std::vector<std::vector<uint8_t>> frames = {
      RawFrame(kOpBinary, nc::Bytes("abc")),
      RawFrame(kOpBinary, Pattern(300, 1), 0x01020304),
      RawFrame(kOpBinary, {}),
      RawFrame(0x3, nc::Bytes("unknown kind")),
      RawFrame(kOpPing, nc::Bytes("hello"), 0x0a0b0c0d),
      RawFrame(kOpText, nc::Bytes("def")),
      RawFrame(kOpContinuation, large),
      RawFrame(kOpClose, std::vector<uint8_t>{0x03, 0xe8}),
      RawFrame(kOpBinary, nc::Bytes("after close")),
  };
  std::vector<uint8_t> wire;
  for (const auto& f : frames)
    wire.insert(wire.end(), f.begin(), f.end());
  // Holds the payloads that must come out: binary, text and continuation frames count, even though
  // no unfinished message precedes the continuation. The ping, the unknown kind and the frame
  // behind the close must leave no trace.
  std::vector<uint8_t> want = {'a', 'b', 'c'};
  for (const auto& part : {Pattern(300, 1), std::vector<uint8_t>{'d', 'e', 'f'}, large})
    want.insert(want.end(), part.begin(), part.end());
  struct Case {
    size_t read_size;  // of the stream below
    size_t buffer;     // of the reader
  };
  // One-byte reads below cut every header at every place. The 3-byte buffer makes one frame last
  // over many reads, and the last case offers more room on both sides than the whole wire needs.
  for (const Case& c : std::vector<Case>{{1, 7}, {5, 64}, {1000, 3}, {1 << 20, 1 << 17}}) {
    SCOPED_TRACE("reads of " + std::to_string(c.read_size) + " into " + std::to_string(c.buffer));
    asio::io_context ioc;
    auto raw = std::make_shared<shadowsocks::crypto::MemoryConn>(ioc, wire, c.read_size);
    auto ws = std::make_shared<WebsocketConn>(raw, WebsocketSide::kClient);
    std::vector<uint8_t> got;
    Error end;
    nc::RunTask(ioc, [&]() -> nc::Task<void> {
      std::vector<uint8_t> buf(c.buffer);
      for (;;) {
        nc::IoResult r = co_await ws->Read(buf);
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
        if (r.err) {
          end = r.err;
          break;
        }
      }
    }());
    EXPECT_TRUE(got == want) << got.size() << " bytes";
    EXPECT_TRUE(Is(end, nc::kEOF)) << end.text();
    // front() on an empty vector is undefined, so the test stops here if nothing was written.
    // ASSERT macros work here because this is the plain test body; they return with a plain
    // return, which a coroutine does not allow, so the coroutines use EXPECT and co_return.
    ASSERT_FALSE(raw->writes.empty());
    // The write holds the whole pong, but the parser looks only at the header in front. The length
    // of 5 is that of "hello", which can be checked without unmasking.
    FrameHeader pong = ParseFrameHeader(raw->writes.front());
    EXPECT_EQ(pong.opcode, kOpPong);
    EXPECT_EQ(pong.length, 5u);
  }
}

// The payloads of all the data frames received so far come out of one read.
TEST(WebsocketConn, OneReadTakesEveryDataFrameReceived) {
  std::vector<uint8_t> wire;
  // The empty frame in the middle must neither end the read nor be taken for the end of the
  // stream.
  for (const char* part : {"ab", "", "cde", "f"}) {
    const std::vector<uint8_t> f = RawFrame(kOpBinary, nc::Bytes(part));
    wire.insert(wire.end(), f.begin(), f.end());
  }
  asio::io_context ioc;
  auto ws = std::make_shared<WebsocketConn>(
      std::make_shared<shadowsocks::crypto::MemoryConn>(ioc, wire), WebsocketSide::kClient);
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    // Far larger than the 6 payload bytes, so the buffer cannot be what ends the read.
    std::vector<uint8_t> buf(100);
    nc::IoResult r = co_await ws->Read(buf);
    EXPECT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(nc::Text(std::span(buf).first(r.n)), "abcdef");
  }());
}

TEST(WebsocketEarlyData, EdQueryInThePath) {
  struct Case {
    std::string path;
    std::string want_path;
    int want_limit;
    std::string want_header;
  };
  const Case cases[] = {
      {"/ws?ed=2048", "/ws", 2048, "Sec-WebSocket-Protocol"},
      {"/ws?ed=2048&x=1", "/ws?x=1", 2048, "Sec-WebSocket-Protocol"},
      {"/ws?z=2&ed=10&a=1", "/ws?a=1&z=2", 10, "Sec-WebSocket-Protocol"},
      {"/ws?ed=abc", "/ws?ed=abc", 0, ""},
      {"/ws?ed=", "/ws?ed=", 0, ""},
      {"/ws", "/ws", 0, ""},
  };
  // A numeric ed is taken out of the path and becomes the limit; the parameters left over come
  // back sorted by name, so z=2, a=1 turns into a=1&z=2. An ed that is empty or not a number
  // leaves path, limit and header name alone.
  for (const Case& c : cases) {
    WebsocketConfig config;
    config.Path = c.path;
    ApplyEarlyDataQuery(config);
    EXPECT_EQ(config.Path, c.want_path) << c.path;
    EXPECT_EQ(config.MaxEarlyData, c.want_limit) << c.path;
    EXPECT_EQ(config.EarlyDataHeaderName, c.want_header) << c.path;
  }
}

TEST(WebsocketClient, RequestHeadAndEarlyDataInThePath) {
  WebsocketConfig config;
  config.Host = "cdn.example";
  config.Port = "443";
  // Written without the leading slash, which the request line must add.
  config.Path = "ws";
  // The names are in lower case to check that they are sent in canonical form, as X-Extra. The
  // host entry must replace config.Host, not join it.
  config.Headers = {{"host", {"front.example"}}, {"x-extra", {"1"}}};
  const std::string head = UpgradeRequest(config, "KEY", "");
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /ws HTTP/1.1");
  EXPECT_NE(head.find("\r\nHost: front.example\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("cdn.example"), std::string::npos) << "Host sent twice: " << head;
  EXPECT_NE(head.find("\r\nSec-Websocket-Key: KEY\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nX-Extra: 1\r\n"), std::string::npos);
  // With a limit but no EarlyDataHeaderName, the encoded early data is appended to the path: "/ws"
  // and "AAAA" give "/wsAAAA".
  config.MaxEarlyData = 10;
  const std::string in_path = UpgradeRequest(config, "KEY", "AAAA");
  EXPECT_EQ(in_path.substr(0, in_path.find("\r\n")), "GET /wsAAAA HTTP/1.1");
}

// What the server half received, kept so that a test can check it after the task has ended. data
// stays empty when Serve answers with a given status line.
struct ServerSeen {
  HttpHead request;
  std::vector<uint8_t> data;
};

// The server half on `c`: reads the request, answers `status_line` (101 by the real server
// half when empty) and reads `want` bytes of stream.
nc::Task<ServerSeen> Serve(nc::ConnPtr c, std::string status_line, size_t want) {
  ServerSeen seen;
  // Reading the head may take in bytes behind it. They stay in this wrapper, so the stream further
  // down has to be built on it and not on c.
  auto buffered = common::net::NewBufferedConn(c);
  Result<HttpHead> request = co_await ReadHttpHead(*buffered);
  EXPECT_TRUE(request.ok());
  if (!request) co_return seen;
  seen.request = *request;
  if (!status_line.empty()) {
    // The given answer is sent as it stands, with no stream behind it, so want plays no part in
    // this case.
    EXPECT_FALSE((co_await c->Write(nc::Bytes(status_line))).err);
    co_return seen;
  }
  Result<nc::ConnPtr> stream = co_await StreamUpgradedWebsocketConn(buffered, *request);
  EXPECT_TRUE(stream.ok());
  if (!stream) co_return seen;
  seen.data.resize(want);
  // Waits for exactly want bytes, whether they came as early data or in frames, so the caller has
  // to send that many.
  EXPECT_FALSE(co_await ReadFull(**stream, seen.data));
  // Ordinary stream data, not a pong frame: it gives the client's reader something to finish on.
  EXPECT_FALSE((co_await (*stream)->Write(nc::Bytes("pong"))).err);
  co_return seen;
}

// The first write of 5000 bytes with a limit of 2048: 2048 bytes ride in the request's
// Sec-WebSocket-Protocol, the rest as the first frame; a read started before that write
// waits for it; the server half puts the early bytes in front of the stream.
TEST(WebsocketClient, EarlyDataRidesInTheUpgrade) {
  asio::io_context ioc;
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto pair = co_await nc::TcpPair();
    WebsocketConfig config;
    config.Host = "127.0.0.1";
    config.Port = "80";
    config.Path = "/ws?ed=2048";
    // Succeeds before anything is sent, because the ed limit puts the dial off until the first
    // write. NeedHandshake being true confirms that.
    Result<nc::ConnPtr> ws = co_await StreamWebsocketConn(nullptr, pair.first, config);
    EXPECT_TRUE(ws.ok());
    if (!ws) co_return;
    EXPECT_TRUE((*ws)->NeedHandshake().value_or(false));
    const std::vector<uint8_t> first = Pattern(5000, 9);
    std::optional<ServerSeen> seen;
    // The server has to run beside this task: the first Write below waits for its 101 answer, and
    // would never return without it.
    asio::co_spawn(
        ex, [&]() -> nc::Task<void> { seen = co_await Serve(pair.second, "", first.size()); },
        asio::detached);
    std::string reply;
    bool read_done = false;
    asio::co_spawn(
        ex,
        [&]() -> nc::Task<void> {
          std::vector<uint8_t> buf(4);
          // Starts before there is a WebSocket stream, so it waits until the first Write has
          // dialled, and then for the 4 bytes of "pong".
          Error err = co_await ReadFull(**ws, buf);
          EXPECT_FALSE(err) << err.text();
          reply = nc::Text(buf);
          read_done = true;
        },
        asio::detached);
    // Gives the spawned reader time to start and settle into its wait. Without the pause,
    // read_done would be false just because the reader had not run yet.
    asio::steady_timer pause(ex, std::chrono::milliseconds(50));
    co_await pause.async_wait(asio::use_awaitable);
    EXPECT_FALSE(read_done) << "a read before the first write did not wait for it";
    nc::IoResult w = co_await (*ws)->Write(first);
    EXPECT_FALSE(w.err) << w.err.text();
    // The count must cover both parts: 2048 bytes from the request and 2952 from the frame.
    EXPECT_EQ(w.n, first.size());
    // The spawned tasks fill seen, reply and read_done, which are locals of this task. It gives
    // them up to 200 rounds of 10 ms, about two seconds, and goes on as soon as both are done.
    for (int i = 0; i < 200 && !(seen && read_done); ++i) {
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::use_awaitable);
    }
    EXPECT_TRUE(seen.has_value() && read_done);
    if (!seen) co_return;
    // The ed parameter is an instruction to the client, so the server must see the path without
    // it.
    EXPECT_EQ(seen->request.target, "/ws");
    const std::string early = seen->request.Get("Sec-WebSocket-Protocol");
    auto decoded = common::convert::DecodeBase64(common::convert::kRawURLEncoding, early);
    EXPECT_TRUE(decoded.ok());
    if (decoded) {
      // The limit counts raw bytes, not encoded ones: 2048 bytes take 2731 characters in unpadded
      // base64.
      EXPECT_EQ(decoded->size(), 2048u);
    }
    // Comparing all 5000 bytes also checks the order, with the early bytes ahead of the frame's
    // payload.
    EXPECT_TRUE(seen->data == first) << "stream bytes differ";
    EXPECT_EQ(reply, "pong");
    (*ws)->Close();
  }());
}

TEST(WebsocketClient, AnswerOtherThanUpgradeFails) {
  struct Case {
    std::string answer;
    std::string want;  // empty: passes
    log::LogLevel level = log::INFO;
  };
  // A well-formed accept value, the one that belongs to the fixed key in the server test below. It
  // does not match this client's key, so only comparing the two can reject it.
  const std::string wrong_accept =
      "HTTP/1.1 101 Switching Protocols\r\nConnection: upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "unexpected status: 200 OK"},
      // The accept value is checked only while debugging.
      {wrong_accept, "", log::INFO},
      {wrong_accept, "unexpected Sec-Websocket-Accept", log::DEBUG},
      {"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: WebSocket\r\n\r\n", ""},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n",
       "unexpected status: 101 Switching Protocols"},
  };
  // The log level is shared by the whole process, so it is put back at the end. The loop uses only
  // EXPECT checks, which carry on after a failure, so one cannot skip that step.
  const log::LogLevel saved = log::Level();
  for (const Case& c : cases) {
    log::SetLevel(c.level);
    asio::io_context ioc;
    nc::RunTask(ioc, [&]() -> nc::Task<void> {
      auto ex = co_await asio::this_coro::executor;
      auto pair = co_await nc::TcpPair();
      // Runs beside the client, which waits for this answer inside the handshake.
      asio::co_spawn(
          ex, [&]() -> nc::Task<void> { co_await Serve(pair.second, c.answer, 0); },
          asio::detached);
      WebsocketConfig config;
      config.Host = "127.0.0.1";
      // Without ed in the path there is no early data, so the dial happens inside
      // StreamWebsocketConn and a bad answer shows up as its error.
      config.Path = "/";
      Result<nc::ConnPtr> ws = co_await StreamWebsocketConn(nullptr, pair.first, config);
      if (c.want.empty()) {
        EXPECT_TRUE(ws.ok()) << ws.error().text();
      } else {
        EXPECT_FALSE(ws.ok());
        if (!ws) {
          EXPECT_EQ(ws.error().text(), c.want);
        }
      }
      pair.first->Close();
      pair.second->Close();
    }());
  }
  log::SetLevel(saved);
}

// The server half: standard base64 early data is decoded like URL-safe text, text that is not
// base64 is ignored, and a request without Sec-WebSocket-Key gets v2ray's HTTP upgrade (no
// accept value, raw bytes after the answer).
TEST(WebsocketServer, EarlyDataFormsAndHttpUpgrade) {
  // The first three bytes encode to "+//+" in the standard alphabet. The space after \xfe also
  // ends the hex escape; without it, the e and a of "early" would be read as further digits.
  const std::string early = "\xfb\xff\xfe early";  // encodes with "+" and "/" in standard form
  struct Case {
    std::string extra_fields;
    std::string want_first;
    bool framed;
  };
  const std::string std_b64 = common::convert::EncodeBase64(common::convert::kStdEncoding, early);
  // Guards the input itself: without such a character the standard and URL-safe forms would be the
  // same, and the test would prove nothing about the conversion.
  ASSERT_NE(std_b64.find_first_of("+/="), std::string::npos);
  const Case cases[] = {
      {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: " + std_b64 + "\r\n",
       early, true},
      {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: ***\r\n", "", true},
      {"Sec-WebSocket-Protocol: " + std_b64 + "\r\n", early, false},
  };
  for (const Case& c : cases) {
    asio::io_context ioc;
    nc::RunTask(ioc, [&]() -> nc::Task<void> {
      auto pair = co_await nc::TcpPair();
      const std::string request =
          "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n" +
          c.extra_fields + "\r\n";
      std::vector<uint8_t> wire(request.begin(), request.end());
      // Sent as a client would: a masked frame after a WebSocket request, plain bytes after an
      // HTTP upgrade. Both must read as "data".
      const std::vector<uint8_t> data = c.framed ? RawFrame(kOpBinary, nc::Bytes("data"), 7)
                                                 : std::vector<uint8_t>{'d', 'a', 't', 'a'};
      wire.insert(wire.end(), data.begin(), data.end());
      // The request and the first stream bytes leave in one write, so reading the head can pull
      // some of the data into the buffer. The stream must still deliver it, behind the early data.
      EXPECT_FALSE((co_await pair.first->Write(wire)).err);
      auto buffered = common::net::NewBufferedConn(pair.second);
      Result<HttpHead> head = co_await ReadHttpHead(*buffered);
      EXPECT_TRUE(head.ok());
      if (!head) co_return;
      EXPECT_EQ(IsV2rayHttpUpdate(*head), !c.framed);
      Result<nc::ConnPtr> stream = co_await StreamUpgradedWebsocketConn(buffered, *head);
      EXPECT_TRUE(stream.ok());
      if (!stream) co_return;
      // The 4 extra bytes are for "data". For the "***" case want_first is empty, so nothing may
      // come before it.
      std::vector<uint8_t> got(c.want_first.size() + 4);
      EXPECT_FALSE(co_await ReadFull(**stream, got));
      EXPECT_EQ(nc::Text(got), c.want_first + "data");
      auto answer_reader = common::net::NewBufferedConn(pair.first);
      Result<HttpHead> answer = co_await ReadHttpHead(*answer_reader);
      EXPECT_TRUE(answer.ok());
      if (!answer) co_return;
      EXPECT_EQ(answer->status, 101);
      EXPECT_EQ(answer->Has("Sec-Websocket-Accept"), c.framed);
      if (c.framed) {
        // The accept value follows from the key alone, and the key in the requests is fixed, so
        // the expected text can be written out.
        EXPECT_EQ(answer->Get("Sec-Websocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
      }
    }());
  }
}

TEST(WebsocketServer, RefusedUpgradeIsABare500) {
  asio::io_context ioc;
  nc::RunTask(ioc, [&]() -> nc::Task<void> {
    auto pair = co_await nc::TcpPair();
    co_await RefuseUpgrade(*pair.second, Error::New("secret reason"));
    std::string got;
    std::vector<uint8_t> buf(512);
    // The loop relies on RefuseUpgrade closing its end: the answer is read until the connection
    // ends, so the search for the reason below covers everything the client got.
    for (;;) {
      nc::IoResult r = co_await pair.first->Read(buf);
      got += nc::Text(std::span(buf).first(r.n));
      if (r.err) break;
    }
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 500");
    EXPECT_EQ(got.find("secret"), std::string::npos) << "the reason reached the client";
  }());
}

}  // namespace
}  // namespace tarsel::transport::vmess
