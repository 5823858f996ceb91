// When a pooled request hands its session back and when the session is closed instead.
#include "transport/snell/pool.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "transport/shadowsocks/crypto/memory_conn_for_test.h"

namespace tarsel::transport::snell {
namespace {

using shadowsocks::crypto::MemoryConn;

// Both ends of a test session must use the same key, or the client could not decrypt the recorded
// bytes.
const std::vector<uint8_t> kPoolPsk = {'p', 's', 'k'};

// A session whose server wrote the reply, one data byte and, when `ended`, its end of request.
std::shared_ptr<ClientConn> SessionFromServer(boost::asio::io_context& ioc, bool ended) {
  // The server side runs first, against a connection that merely records. Its complete output then
  // becomes the input of the client session, so no live peer is needed.
  auto wire = std::make_shared<MemoryConn>(ioc, std::vector<uint8_t>{});
  auto server = EncryptedConn(wire, kPoolPsk, 4);
  for (const std::vector<uint8_t>& w : {std::vector<uint8_t>{0x00}, std::vector<uint8_t>{'x'}}) {
    EXPECT_FALSE(conn::RunTask(ioc, server->Write(w)).err);
  }
  if (ended) {
    // An empty write produces the end-of-request frame, which the client side later reports as
    // kZeroChunk.
    EXPECT_FALSE(conn::RunTask(ioc, server->Write({})).err);
  }
  return std::make_shared<ClientConn>(
      EncryptedConn(std::make_shared<MemoryConn>(ioc, wire->Written()), kPoolPsk, 4));
}

// Runs a whole request per row: Get, read to the end, Close. The session is pooled only if the
// request was marked reusable and the server's end of request was read.
TEST(SnellPool, HandsBackOnlyCleanlyEndedRequests) {
  struct Case {
    std::string name;
    bool reusable, server_ended, close_write_first;
    size_t idle_after;
    std::string read_end;
  };
  // In "server-still-sending" the recorded input simply runs out. The reader sees the same "EOF"
  // as after a proper end, so only the idle count tells the two apart. In "never-reusable" closing
  // the write side already closes the session.
  const std::vector<Case> cases = {
      {"clean", true, true, false, 1, "EOF"},
      {"clean-after-close-write", true, true, true, 1, "EOF"},
      {"server-still-sending", true, false, false, 0, "EOF"},
      {"never-reusable", false, true, true, 0, "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    auto session = SessionFromServer(ioc, c.server_ended);
    auto pool = std::make_shared<Pool>(
        [session]() -> conn::Task<Result<std::shared_ptr<ClientConn>>> { co_return session; });
    auto request = [&]() -> conn::Task<std::string> {
      Result<std::shared_ptr<PoolConn>> pc = co_await pool->Get();
      if (!pc) co_return pc.error().text();
      if (c.reusable) (*pc)->MarkReusable();
      std::vector<uint8_t> buf(16);
      std::string got;
      for (;;) {
        conn::IoResult r = co_await (*pc)->Read(buf);
        // Bytes are appended before the error is looked at, so data delivered together with an
        // error would still count.
        got.append(buf.begin(), buf.begin() + static_cast<long>(r.n));
        if (r.err) {
          got += "|" + r.err.text();
          break;
        }
      }
      // With both calls, Close has to wait for the end of request that CloseWrite started and must
      // not send a second one.
      if (c.close_write_first) (*pc)->CloseWrite();
      (*pc)->Close();
      co_return got;
    };
    // The reply byte 0x00 is consumed by the session and does not show up as data; only "x" does.
    EXPECT_EQ(conn::RunTask(ioc, request()), "x|" + c.read_end);
    // Close merely posts its work, so the hand-back can still be queued when the request returns.
    // A stopped context needs restart before run handles what is left.
    ioc.restart();
    ioc.run();
    EXPECT_EQ(pool->Idle(), c.idle_after);
  }
}

TEST(SnellPool, KeepsAtMostTenIdleSessions) {
  boost::asio::io_context ioc;
  Pool pool([]() -> conn::Task<Result<std::shared_ptr<ClientConn>>> {
    co_return Error::New("no dial in this test");
  });
  // The eleventh Put finds ten sessions waiting, so it closes its own and leaves the list as it
  // is.
  for (int i = 0; i < 11; ++i)
    pool.Put(SessionFromServer(ioc, true));
  EXPECT_EQ(pool.Idle(), Pool::kMaxIdle);
  // The factory's error reaches the caller once the idle sessions are taken.
  for (size_t i = 0; i < Pool::kMaxIdle; ++i)
    EXPECT_TRUE(conn::RunTask(ioc, pool.Get()).ok());
  // This pool is not owned by a shared_ptr, so the streams handed out above have no pool to return
  // to. The list stays empty and this Get must dial.
  auto none = conn::RunTask(ioc, pool.Get());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "no dial in this test");
}

// An idle session serves the next request up to 15 seconds after it came back; an older one is
// closed and the request dials anew.
TEST(SnellPool, IdleSessionsServeForFifteenSeconds) {
  // Brackets the age limit by one millisecond each way. Exactly 15000 is still reused, because Get
  // drops a session only when its age is greater than the limit.
  struct Case {
    std::chrono::milliseconds idle;
    bool reused;
  };
  for (const Case& c : {Case{std::chrono::milliseconds(14'999), true},
                        Case{std::chrono::milliseconds(15'000), true},
                        Case{std::chrono::milliseconds(15'001), false}}) {
    SCOPED_TRACE(c.idle.count());
    boost::asio::io_context ioc;
    // The pool reads this variable through its clock function, so adding to it ages the session
    // without any waiting.
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    int dials = 0;
    Pool pool(
        [&dials]() -> conn::Task<Result<std::shared_ptr<ClientConn>>> {
          ++dials;
          // Failing is enough here: the count shows that a dial was tried, and got.ok() is true
          // only for a reused session.
          co_return Error::New("dialled");
        },
        [&now] { return now; });
    auto kept = SessionFromServer(ioc, true);
    pool.Put(kept);
    now += c.idle;
    auto got = conn::RunTask(ioc, pool.Get());
    EXPECT_EQ(got.ok(), c.reused);
    EXPECT_EQ(dials, c.reused ? 0 : 1);
    // Zero in every row: the session was either taken by the request or dropped as too old.
    EXPECT_EQ(pool.Idle(), 0u);
  }
}

}  // namespace
}  // namespace tarsel::transport::snell
