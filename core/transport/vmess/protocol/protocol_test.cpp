// The VMess client against the VMess server of this library on a loopback pair, for each body
// security, header form and request option; the server's refusals; and the segments that the
// peers must agree on bit for bit (SHAKE128 against OpenSSL, resumable chunk reading).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <tuple>

#include "common/net/conn/copy.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"
#include "transport/vmess/protocol/client.h"
#include "transport/vmess/protocol/server.h"

namespace tarsel::transport::vmess::protocol {
namespace {

namespace asio = boost::asio;
using common::net::conn::ConnPtr;
using common::net::conn::RunTask;
using common::net::conn::Task;

constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> b(n);
  RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

// Reads until an error and hands that error back through `end`; a normal end of the stream is
// kEOF, which callers compare against. Bytes returned together with the error are still appended.
// The connection is taken by reference, so the caller must keep it alive until the coroutine ends.
Task<std::vector<uint8_t>> ReadAll(common::net::conn::Conn& c, Error* end) {
  std::vector<uint8_t> all;
  std::vector<uint8_t> chunk(7000);
  for (;;) {
    auto r = co_await c.Read(chunk);
    all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<long>(r.n));
    if (r.err) {
      *end = r.err;
      co_return all;
    }
  }
}

TEST(VmessShake, MatchesOpenSsl) {
  const std::vector<uint8_t> seed = RandomBytes(16);
  std::vector<uint8_t> expected(1000);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_shake128(), nullptr);
  EVP_DigestUpdate(ctx, seed.data(), seed.size());
  EVP_DigestFinalXOF(ctx, expected.data(), expected.size());
  EVP_MD_CTX_free(ctx);
  Shake128 shake(seed);
  // The step is added to the offset before it is changed, giving pieces of 1, 4, 13, 40, 24, 73
  // and 26 bytes at first. The seventh piece runs from 155 to 181 and so crosses the first block
  // edge at 168. The modulo and the added one keep every step between 1 and 97, so the loop moves
  // on each time.
  std::vector<uint8_t> got(expected.size());
  // Pieces that cross the 168-byte blocks at odd places.
  for (size_t off = 0, step = 1; off < got.size(); off += step, step = step * 3 % 97 + 1)
    shake.Read(got.data() + off, std::min(step, got.size() - off));
  EXPECT_EQ(got, expected);
}

// An alter_id of 0 selects the AEAD request header and a larger one the legacy header.
struct Case {
  const char* security;
  int alter_id;
  bool padding;
  bool auth_length;
};

class VmessRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(VmessRoundTrip, StreamBothWaysAndDatagrams) {
  const Case& c = GetParam();
  auto client = Client::New({.user_id = kUuid,
                             .security = c.security,
                             .alter_id = c.alter_id,
                             .global_padding = c.padding,
                             .authenticated_length = c.auth_length});
  ASSERT_TRUE(client.ok());
  // The matching user is the second one, so acceptance has to get past an entry that does not fit
  // and still report the right name.
  auto server = std::make_shared<Server>(std::vector<ServerUser>{
      {"other", "9a1b0c2d-0000-4000-8000-000000000000", 0}, {"alice", kUuid, c.alter_id}});
  const std::vector<uint8_t> up = RandomBytes(100000), down = RandomBytes(70001);
  asio::io_context ioc;
  RunTask(ioc, [&]() -> Task<void> {
    auto [a, b] = co_await common::net::conn::TcpPair();
    std::string user;
    std::vector<uint8_t> got_up;
    Error server_end;
    // The server side runs as a second coroutine on the same io_context and refers to locals of
    // the outer one. It fills `user`, `got_up` and `server_end` before it sends `down`, so they
    // are final when the client has read to the end.
    asio::co_spawn(
        ioc,
        [&, b = ConnPtr(b)]() -> Task<void> {
          auto accepted = co_await server->Accept(b);
          if (!accepted) {
            server_end = accepted.error();
            co_return;
          }
          user = accepted->user;
          // This returns only when the client ends its direction, so without the client's
          // CloseWrite after `up` the two sides would wait for each other.
          got_up = co_await ReadAll(*accepted->body, &server_end);
          co_await accepted->body->Write(down);
          accepted->body->CloseWrite();
        },
        asio::detached);
    auto s = co_await client->StreamConn(a, *socks5::ParseAddr("example.com:443"), false);
    EXPECT_TRUE(s.ok());
    if (!s) co_return;
    co_await (*s)->Write(up);
    (*s)->CloseWrite();
    Error client_end;
    std::vector<uint8_t> got_down = co_await ReadAll(**s, &client_end);
    EXPECT_EQ(client_end, common::net::conn::kEOF);
    EXPECT_EQ(server_end, common::net::conn::kEOF);
    EXPECT_EQ(user, "alice");
    EXPECT_TRUE(got_up == up) << got_up.size();
    EXPECT_TRUE(got_down == down) << got_down.size();
  }());

  RunTask(ioc, [&]() -> Task<void> {
    auto [a, b] = co_await common::net::conn::TcpPair();
    uint8_t command = 0;
    asio::co_spawn(
        ioc,
        [&, b = ConnPtr(b)]() -> Task<void> {
          auto accepted = co_await server->Accept(b);
          if (!accepted) co_return;
          command = accepted->command;
          // Echoes each datagram with one byte added.
          for (int i = 0; i < 3; ++i) {
            // One chunk stands for one datagram, so its borders must survive the way there and
            // back. The three rounds match the three sizes sent below.
            auto d = co_await accepted->body->ReadChunk();
            if (!d) co_return;
            std::vector<uint8_t> back(d->begin(), d->end());
            back.push_back('!');
            co_await accepted->body->WriteChunk(back);
          }
        },
        asio::detached);
    auto pc = co_await client->PacketConn(a, *socks5::ParseAddr("127.0.0.1:53"), true);
    EXPECT_TRUE(pc.ok());
    if (!pc) co_return;
    std::vector<uint8_t> buf(70000);
    for (size_t size : {1, 1400, 30000}) {
      const std::vector<uint8_t> d = RandomBytes(size);
      co_await (*pc)->WriteTo(d, {});
      auto r = co_await (*pc)->ReadFrom(buf);
      EXPECT_FALSE(r.err) << r.err.text();
      // The added byte proves that the answer came from the server's code and was not the request
      // looped back; 30000 bytes sent must come back as 30001.
      std::vector<uint8_t> expect = d;
      expect.push_back('!');
      EXPECT_TRUE(std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<long>(r.n)) == expect)
          << size;
      // WriteTo got an empty address, and the answer is still reported as coming from the target
      // given to PacketConn.
      EXPECT_EQ(r.addr.String(), "127.0.0.1:53");
    }
    EXPECT_EQ(command, kCommandUDP);
  }());
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, VmessRoundTrip,
    ::testing::Values(Case{"aes-128-gcm", 0, false, false}, Case{"aes-128-gcm", 0, true, true},
                      Case{"chacha20-poly1305", 0, true, false},
                      Case{"chacha20-poly1305", 0, false, true},
                      Case{"aes-128-cfb", 0, false, false}, Case{"none", 0, false, false},
                      Case{"zero", 0, false, false}, Case{"auto", 4, true, false},
                      Case{"chacha20-poly1305", 2, false, true},
                      Case{"aes-128-cfb", 4, false, false}, Case{"none", 1, false, false},
                      Case{"zero", 3, false, false}));

// Copies one direction as the relay does (whole directions to the body, a StreamMover), then
// ends it at the destination.
Task<void> Pump(ConnPtr dst, ConnPtr src) {
  // Both pointers are held by value, so a detached pump keeps its connections alive on its own.
  // CloseWrite follows even a copy that returned an error, so that the reader behind `dst` sees an
  // end instead of waiting.
  co_await common::net::conn::Copy(*dst, *src);
  (void)dst->CloseWrite();
}

// The relay between the body and plain TCP connections, at the client and (or) the server:
// several receive and bulk buffers' worth each way, the request header going out with the first
// chunks; both far ends get every byte and the end of the stream.
TEST_P(VmessRoundTrip, WholeDirectionsThroughTheRelay) {
  const Case& c = GetParam();
  auto client = Client::New({.user_id = kUuid,
                             .security = c.security,
                             .alter_id = c.alter_id,
                             .global_padding = c.padding,
                             .authenticated_length = c.auth_length});
  ASSERT_TRUE(client.ok());
  auto server = std::make_shared<Server>(std::vector<ServerUser>{{"alice", kUuid, c.alter_id}});
  const std::vector<uint8_t> up = RandomBytes(700001), down = RandomBytes(500003);
  for (const bool server_relays : {false, true}) {
    SCOPED_TRACE(server_relays ? "server relays" : "server reads and writes");
    // These live outside the coroutine and are declared before the io_context, because the
    // detached coroutines write to them by reference and may finish after the outer coroutine.
    std::vector<uint8_t> got_up, got_down;
    Error server_end, client_end;
    asio::io_context ioc;
    RunTask(ioc, [&]() -> Task<void> {
      auto [a, b] = co_await common::net::conn::TcpPair();
      // `app` plays the application and `near` the client's relay side; at the server `site` and
      // `far` play the same parts, and are connected only in the round where the server relays.
      auto [app, near] = co_await common::net::conn::TcpPair();
      std::shared_ptr<common::net::conn::TcpConn> site, far;
      if (server_relays) std::tie(far, site) = co_await common::net::conn::TcpPair();
      asio::co_spawn(
          ioc,
          [&, b = ConnPtr(b)]() -> Task<void> {
            auto accepted = co_await server->Accept(b);
            if (!accepted) {
              server_end = accepted.error();
              co_return;
            }
            ConnPtr body = accepted->body;
            // The test reads and writes at `end`: the VMess body itself, or the plain connection
            // behind the two pumps. Both are a Conn, so the code below is the same for each.
            ConnPtr end = body;
            if (server_relays) {
              asio::co_spawn(ioc, Pump(far, body), asio::detached);
              asio::co_spawn(ioc, Pump(body, far), asio::detached);
              end = site;
            }
            // Writing runs beside reading, since both directions may carry more than the socket
            // buffers hold; writing everything first could leave each side stuck with full buffers
            // and no reader.
            asio::co_spawn(
                ioc,
                [&, end]() -> Task<void> {
                  co_await end->Write(down);
                  (void)end->CloseWrite();
                },
                asio::detached);
            got_up = co_await ReadAll(*end, &server_end);
          },
          asio::detached);
      auto s = co_await client->StreamConn(a, *socks5::ParseAddr("example.com:443"), true);
      EXPECT_TRUE(s.ok());
      if (!s) co_return;
      asio::co_spawn(ioc, Pump(*s, near), asio::detached);
      asio::co_spawn(ioc, Pump(near, *s), asio::detached);
      asio::co_spawn(
          ioc,
          [&, app = app]() -> Task<void> {
            co_await app->Write(up);
            (void)app->CloseWrite();
          },
          asio::detached);
      got_down = co_await ReadAll(*app, &client_end);
    }());
    EXPECT_EQ(client_end, common::net::conn::kEOF);
    EXPECT_EQ(server_end, common::net::conn::kEOF);
    EXPECT_TRUE(got_up == up) << got_up.size();
    EXPECT_TRUE(got_down == down) << got_down.size();
  }
}

TEST(VmessClient, RefusesUnknownSecurity) {
  for (const char* s : {"aes-256-gcm", ""}) {
    auto c = Client::New({.user_id = kUuid, .security = s});
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().text(), std::string("vmess: unsupported security type: ") + s);
  }
}

// A connection whose bytes are given up front and whose writes are recorded.
class Recorded final : public common::net::conn::Conn {
 public:
  Recorded(asio::io_context& ioc, std::vector<uint8_t> in) : ex_(ioc.get_executor()), in_(in) {}
  std::vector<uint8_t> out;
  common::net::conn::Executor get_executor() override { return ex_; }
  Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override {
    // The end is reported by a read of its own, after the last bytes. With 100 bytes given and
    // reads of 64, the results are 64, 36 and then kEOF.
    if (pos_ >= in_.size()) co_return common::net::conn::IoResult{0, common::net::conn::kEOF};
    const size_t n = std::min(p.size(), in_.size() - pos_);
    std::copy_n(in_.begin() + static_cast<long>(pos_), n, p.begin());
    pos_ += n;
    co_return common::net::conn::IoResult{n, {}};
  }
  Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override {
    out.insert(out.end(), p.begin(), p.end());
    co_return common::net::conn::IoResult{p.size(), {}};
  }
  Error Close() override { return {}; }
  common::net::conn::Addr LocalAddr() override { return {}; }
  common::net::conn::Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(common::net::conn::Deadline) override { return {}; }
  Error SetWriteDeadline(common::net::conn::Deadline) override { return {}; }

 private:
  common::net::conn::Executor ex_;
  std::vector<uint8_t> in_;
  size_t pos_ = 0;
};

// The bytes a client sends for one request with a payload.
std::vector<uint8_t> ClientBytes(asio::io_context& ioc, int alter_id, int64_t now) {
  auto client = Client::New(
      {.user_id = kUuid, .security = "aes-128-gcm", .alter_id = alter_id, .clock = [now] {
         return now;
       }});
  auto sink = std::make_shared<Recorded>(ioc, std::vector<uint8_t>{});
  RunTask(ioc, [&]() -> Task<void> {
    auto s = co_await client->StreamConn(sink, *socks5::ParseAddr("1.2.3.4:80"), true);
    co_await (*s)->Write(common::net::conn::Bytes("GET / HTTP/1.1\r\n\r\n"));
  }());
  return sink->out;
}

TEST(VmessServer, RefusesWithoutWriting) {
  static constexpr int64_t now = 1'800'000'000;
  struct Refusal {
    const char* name;
    std::string server_uuid;
    int alter_id;  // the client's; the server has the same
    int64_t skew;  // client clock minus server clock
    bool replay;   // the same bytes a second time
    bool refused;
  };
  const std::vector<Refusal> cases = {
      {"accepted", kUuid, 0, 0, false, false},
      {"wrong uuid", "0d4f6a1b-3c2e-4f5a-9b8c-7d6e5f4a3b2c", 0, 0, false, true},
      {"replayed", kUuid, 0, 0, true, true},
      {"clock 119 s ahead", kUuid, 0, 119, false, false},
      {"clock 121 s ahead", kUuid, 0, 121, false, true},
      {"clock 121 s behind", kUuid, 0, -121, false, true},
      {"legacy accepted", kUuid, 4, 0, false, false},
      {"legacy wrong uuid", "0d4f6a1b-3c2e-4f5a-9b8c-7d6e5f4a3b2c", 4, 0, false, true},
      {"legacy replayed", kUuid, 4, 0, true, true},
      // The legacy timestamp moves up to 30 s, so 200 s is outside for any draw.
      {"legacy clock 200 s behind", kUuid, 4, -200, false, true},
  };
  for (const Refusal& c : cases) {
    asio::io_context ioc;
    // Each case has its own server, so requests remembered in one case cannot refuse those of
    // another; within a case the server stays the same for both rounds, which is what makes the
    // second a replay.
    Server server({{"alice", c.server_uuid, c.alter_id}}, [] { return now; });
    // With the server at 1800000000, an AEAD request stamped 1800000119 is accepted and one
    // stamped 1800000121 refused, as the window is 120 seconds either way.
    const std::vector<uint8_t> bytes = ClientBytes(ioc, c.alter_id, now + c.skew);
    for (int round = 0; round < (c.replay ? 2 : 1); ++round) {
      auto conn = std::make_shared<Recorded>(ioc, bytes);
      auto accepted = RunTask(ioc, server.Accept(conn));
      // The expected outcome belongs to the last round; the first of two must be accepted, or the
      // repetition would prove nothing.
      const bool last = round == (c.replay ? 1 : 0);
      if (last) {
        EXPECT_EQ(!accepted.ok(), c.refused) << c.name;
        if (c.replay && !accepted.ok()) {
          EXPECT_EQ(accepted.error(), kErrReplay);
        }
      } else {
        EXPECT_TRUE(accepted.ok()) << c.name;
      }
      // Holds for accepted requests too: Accept itself sends nothing, so a refused client gets no
      // byte back.
      EXPECT_TRUE(conn->out.empty()) << c.name;
      if (accepted.ok()) {
        EXPECT_EQ(accepted->user, "alice");
        EXPECT_EQ(accepted->destination, *socks5::ParseAddr("1.2.3.4:80"));
      }
    }
  }
}

// The legacy hashes a server accepts follow its clock, forwards by a little or a lot and back:
// a request is accepted within the window around the server's time at that moment only.
TEST(VmessServer, LegacyWindowFollowsTheClock) {
  static constexpr int64_t start = 1'800'000'000;
  auto now = std::make_shared<int64_t>(start);
  // One server goes through all steps, so its table of hashes must move with the clock instead of
  // being built anew. The second user has no alternate ids and must not disturb the first.
  Server server({{"alice", kUuid, 4}, {"bob", "c4b3d2a1-0f9e-4d8c-b7a6-958473625140", 0}},
                [now] { return *now; });
  struct Step {
    int64_t server;  // the server's clock, from the start
    int64_t client;  // the client's
    bool accepted;
  };
  // A legacy timestamp may differ from the client's clock by up to 30 seconds. At a distance of 90
  // it is at most 120 away and fits; at 200 it is at least 170 away and does not. The step to
  // 100000 leaves no kept second in the window, and the return to 0 makes the table start over.
  const Step steps[] = {
      {0, 0, true},
      {1, 0, true},
      {90, 0, true},
      {200, 0, false},
      {200, 200, true},
      {100'000, 200, false},
      {100'000, 100'000, true},
      {100'000, 99'700, false},
      {0, 0, true},
      {0, 100'000, false},
  };
  for (const Step& s : steps) {
    *now = start + s.server;
    asio::io_context ioc;
    auto conn = std::make_shared<Recorded>(ioc, ClientBytes(ioc, 4, start + s.client));
    auto accepted = RunTask(ioc, server.Accept(conn));
    EXPECT_EQ(accepted.ok(), s.accepted)
        << "server +" << s.server << " s, client +" << s.client << " s";
    if (accepted.ok()) {
      EXPECT_EQ(accepted->user, "alice");
    }
  }
}

TEST(VmessChunks, ReadOneByteAtATime) {
  BodyParams p;
  p.security = kSecurityAes128Gcm;
  p.option =
      kOptionChunkStream | kOptionChunkMasking | kOptionGlobalPadding | kOptionAuthenticatedLength;
  // The remaining bytes of both arrays are zero. Sealer and opener must start from equal values,
  // or they would not agree on the masking and sealing of the chunks.
  p.request_key = {1, 2, 3};
  p.request_iv = {4, 5, 6};
  ChunkSealer sealer(p, p.request_key, p.request_iv);
  ChunkOpener opener(p, p.request_key, p.request_iv);
  const std::vector<uint8_t> payload = RandomBytes(40000);
  std::vector<uint8_t> wire;
  sealer.Seal(payload, wire);
  sealer.SealEnd(wire);
  std::vector<uint8_t> got;
  bool ended = false;
  for (uint8_t byte : wire) {
    // Feeding single bytes stops each chunk at every possible point, so the opener has to keep
    // partial input between calls.
    opener.Feed(std::span(&byte, 1));
    for (;;) {
      ChunkOpener::Step s = opener.Next();
      ASSERT_FALSE(s.err) << s.err.text();
      if (s.kind == ChunkOpener::Kind::kData) got.insert(got.end(), s.data.begin(), s.data.end());
      if (s.kind == ChunkOpener::Kind::kEnd) ended = true;
      if (s.kind != ChunkOpener::Kind::kData) break;
    }
  }
  // Equal bytes alone would not show that the end written by SealEnd was recognized.
  EXPECT_TRUE(ended);
  EXPECT_TRUE(got == payload);
  // A flipped bit anywhere in a chunk is an authentication failure, not data.
  wire[30] ^= 1;
  // The first opener has moved on with the stream, so a new one starts at the first chunk, where
  // the changed byte lies; the very first step must therefore fail.
  ChunkOpener broken(p, p.request_key, p.request_iv);
  broken.Feed(wire);
  ChunkOpener::Step s = broken.Next();
  EXPECT_TRUE(s.err);
}

}  // namespace
}  // namespace tarsel::transport::vmess::protocol
