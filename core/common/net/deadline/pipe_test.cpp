/*
 * Drives both ends of in-memory pipes through partial reads, deadlines, full and half closes,
 * concurrent writers and pooled-buffer reads. Since a Write returns only after the other end took
 * its bytes, the tests spawn one side as a detached coroutine and run the other in the test body.
 * Single-threaded cases go through RunTask and poll with WaitUntil for the detached side to
 * finish. The threaded ones queue their coroutines first, then call RunOnThreads and look at the
 * results after the join.
 */
#include "common/net/deadline/pipe.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/net/conn/read_waiter.h"
#include "common/net/conn/run_for_test.h"

namespace tarsel::common::net::deadline {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using conn::IoResult;
using conn::RunTask;
using conn::Task;

// Lets other coroutines run until `done` holds (at most about a second).
template <class Done>
Task<void> WaitUntil(Done done) {
  // The timer sits on the caller's executor, so each 1 ms wait suspends this coroutine and lets
  // others there run. Nothing reports whether `done` ever held, so callers check their condition
  // again afterwards.
  asio::steady_timer t(co_await asio::this_coro::executor);
  for (int i = 0; i < 1000 && !done(); ++i) {
    t.expires_after(1ms);
    co_await t.async_wait(asio::use_awaitable);
  }
}

TEST(Pipe, TenBytesAreTakenByReadsOfFourFourAndTwo) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ends1 = Pipe(co_await asio::this_coro::executor);
    auto a = ends1.first;
    auto b = ends1.second;
    size_t written = 0;
    // Spawned rather than awaited: the Write cannot finish before the reads below have run, so
    // awaiting it here would hang the test.
    asio::co_spawn(
        a->get_executor(),
        [&, a = a]() -> Task<void> {
          const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
          written = (co_await a->Write(data)).n;
        },
        asio::detached);
    std::vector<size_t> sizes;
    uint8_t buf[4];
    for (int i = 0; i < 3; ++i) {
      IoResult r = co_await b->Read(buf);
      EXPECT_FALSE(r.err);
      sizes.push_back(r.n);
    }
    // The ten bytes split as 0-3, 4-7 and 8-9. The last read overwrites just the first two places
    // of buf, which is why only those are checked.
    EXPECT_EQ(sizes, (std::vector<size_t>{4, 4, 2}));
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(buf[1], 9);
    // The writer stores its count through a reference into this frame, so the frame has to outlive
    // the writer's last step.
    co_await WaitUntil([&] { return written != 0; });
    EXPECT_EQ(written, 10u);
  }());
}

TEST(Pipe, CloseAndDeadlines) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ends2 = Pipe(co_await asio::this_coro::executor);
    auto a = ends2.first;
    auto b = ends2.second;
    uint8_t buf[4];
    // A write deadline passing during a partial write reports what was handed over.
    asio::co_spawn(
        b->get_executor(),
        [b = b]() -> Task<void> {
          uint8_t three[3];
          co_await b->Read(three);
        },
        asio::detached);
    // The reader takes three of the five bytes and stops, so the remaining two keep the Write
    // waiting until the 20 ms run out. The result then carries both a count, 3, and the timeout.
    EXPECT_FALSE(a->SetWriteDeadline(conn::Clock::now() + 20ms));
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    IoResult w = co_await a->Write(data);
    EXPECT_EQ(w.n, 3u);
    EXPECT_TRUE(Is(w.err, conn::kTimeout));
    EXPECT_EQ(w.err.text(), "write pipe: i/o timeout");

    // A deadline already in the past makes the read fail although no writer is there to wake it.
    EXPECT_FALSE(b->SetReadDeadline(conn::Clock::now() - 1ms));
    IoResult r = co_await b->Read(buf);
    EXPECT_EQ(r.err.text(), "read pipe: i/o timeout");
    // Clearing the deadline leaves the close as the thing that ends the next read on b.
    EXPECT_FALSE(b->SetReadDeadline(conn::kNoDeadline));

    EXPECT_FALSE(a->Close());
    // Closing an end a second time is no error.
    EXPECT_FALSE(a->Close());
    r = co_await b->Read(buf);
    EXPECT_EQ(r.err, conn::kEOF);
    // The two sides report the close differently: the end that was closed gets kClosedPipe from
    // its own read, while its peer got kEOF.
    r = co_await a->Read(buf);
    EXPECT_EQ(r.err, conn::kClosedPipe);
    EXPECT_EQ((co_await b->Write(data)).err, conn::kClosedPipe);
    // The deadline setters on b fail as well, although only a was closed.
    EXPECT_EQ(b->SetDeadline(conn::kNoDeadline), conn::kClosedPipe);
  }());
}

// A half pipe shuts one direction at a time; an ordinary pipe's CloseWrite closes the end.
TEST(Pipe, HalfCloseShutsOneDirection) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto half = HalfPipe(ex);
    auto a = half.first;
    auto b = half.second;
    const uint8_t data[3] = {7, 8, 9};
    uint8_t buf[4];
    EXPECT_FALSE(a->CloseWrite());
    IoResult r = co_await b->Read(buf);
    EXPECT_EQ(r.err, conn::kEOF);
    // After its own CloseWrite, a's writes fail at once with no reader involved.
    EXPECT_EQ((co_await a->Write(data)).err, conn::kClosedPipe);
    // b to a still carries bytes.
    asio::co_spawn(
        ex, [b = b, &data]() -> Task<void> { co_await b->Write(data); }, asio::detached);
    r = co_await a->Read(buf);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.n, 3u);
    EXPECT_FALSE(a->SetReadDeadline(conn::kNoDeadline));  // a half-closed end is not closed
    // With a's write side already shut, this shuts the remaining direction, so b's write and a's
    // own read both fail with kClosedPipe.
    EXPECT_FALSE(CloseRead(*a));
    EXPECT_EQ((co_await b->Write(data)).err, conn::kClosedPipe);
    r = co_await a->Read(buf);
    EXPECT_EQ(r.err, conn::kClosedPipe);

    // A writer blocked on a reader that then shuts its read side gives up.
    auto half2 = HalfPipe(ex);
    auto c = half2.first;
    auto d = half2.second;
    IoResult blocked;
    bool done = false;
    asio::co_spawn(
        ex,
        [c = c, &data, &blocked, &done]() -> Task<void> {
          blocked = co_await c->Write(data);
          done = true;
        },
        asio::detached);
    int polls = 0;
    // The predicate counts its own calls and holds on the 21st, which gives the writer about 20 ms
    // to run. If `done` is still false after that, the Write is blocked on d, which has not read.
    co_await WaitUntil([&] { return ++polls > 20; });
    EXPECT_FALSE(done);
    EXPECT_FALSE(CloseRead(*d));
    co_await WaitUntil([&] { return done; });
    EXPECT_EQ(blocked.err, conn::kClosedPipe);

    auto whole = Pipe(ex);
    // On a pipe without half close, CloseWrite shuts the read side too, so this end's own read
    // reports kClosedPipe.
    EXPECT_FALSE(whole.first->CloseWrite());
    EXPECT_EQ((co_await whole.first->Read(buf)).err, conn::kClosedPipe);
  }());
}

// Runs `ioc` on several threads until it runs out of work.
void RunOnThreads(asio::io_context& ioc, int threads) {
  // The coroutines must be spawned before this call, since run returns as soon as the io_context
  // has no work left.
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&ioc] { ioc.run(); });
  // Joining makes what the coroutines wrote visible here, so callers may read their results
  // without a lock.
  for (auto& t : pool)
    t.join();
}

// One write of the concurrent-writer test: a header naming the writer, the write's number and
// the payload length, then a payload that depends on all three.
std::vector<uint8_t> Record(uint8_t writer, uint32_t index) {
  // Lengths run from 1 to 6000 and vary between neighbouring writes. Writer 1 with index 2 gives 1
  // + (1954 + 131) % 6000 = 2086, so the record takes 9 + 2086 = 2095 bytes, and its payload
  // starts at 31 + 14 = 45.
  const uint32_t length = 1 + (index * 977 + writer * 131) % 6000;
  std::vector<uint8_t> out(9 + length);
  out[0] = writer;
  std::memcpy(&out[1], &index, 4);
  std::memcpy(&out[5], &length, 4);
  for (uint32_t k = 0; k < length; ++k)
    out[9 + k] = static_cast<uint8_t>(writer * 31 + index * 7 + k);
  return out;
}

// Two writers on one end, the reader and the writers on an io_context run by one thread and
// by several (no strand of their own): every write arrives whole, exactly once, in each
// writer's order, and reports its own length.
class PipeWriters : public ::testing::TestWithParam<int> {};

TEST_P(PipeWriters, ConcurrentWritersOnOneEndDeliverEveryByteOnce) {
  constexpr int kWrites = 300;
  asio::io_context ioc;
  auto [a, b] = Pipe(ioc.get_executor());
  std::vector<size_t> reported[2];
  std::vector<std::string> write_errors;
  std::mutex mu;
  size_t expected = 0;
  // The total is summed before anything runs, because the reader uses it to know when to stop.
  for (uint8_t w = 0; w < 2; ++w) {
    for (uint32_t i = 0; i < kWrites; ++i)
      expected += Record(w, i).size();
    asio::co_spawn(
        ioc,
        [&, w, a = a]() -> Task<void> {
          for (uint32_t i = 0; i < kWrites; ++i) {
            std::vector<uint8_t> record = Record(w, i);
            IoResult r = co_await a->Write(record);
            // Taken after the await and released at the end of the pass, so the lock is not held
            // while the coroutine is suspended. It guards write_errors, which both writers append
            // to.
            std::lock_guard lock(mu);
            reported[w].push_back(r.n);
            if (r.err) write_errors.push_back(r.err.text());
            if (r.n != record.size()) write_errors.push_back("short write");
          }
        },
        asio::detached);
  }
  // Any lost byte would leave the reader waiting: the guard then closes its end, so the test
  // fails instead of hanging.
  asio::steady_timer guard(ioc, std::chrono::seconds(10));
  guard.async_wait([&, b = b](boost::system::error_code ec) {
    // Cancelling the timer also runs this handler, with an error code set, so only a real expiry
    // closes the end.
    if (!ec) b->Close();
  });
  std::vector<uint8_t> received;
  std::string read_error;
  asio::co_spawn(
      ioc,
      [&, b = b]() -> Task<void> {
        // Smaller than many records: one of 6009 bytes needs at least seven reads, so records have
        // to be put together again from pieces.
        uint8_t buf[1000];
        while (received.size() < expected) {
          IoResult r = co_await b->Read(buf);
          // Appended before the error is looked at, so bytes that came along with an error still
          // count.
          received.insert(received.end(), buf, buf + r.n);
          if (r.err) {
            read_error = r.err.text();
            break;
          }
        }
        // A pending timer counts as work, so without this the threads would keep running until the
        // ten seconds were over.
        guard.cancel();
      },
      asio::detached);
  RunOnThreads(ioc, GetParam());

  EXPECT_EQ(read_error, "");
  EXPECT_TRUE(write_errors.empty()) << write_errors.front();
  ASSERT_EQ(received.size(), expected);
  // Holds the index expected next from each writer. A lost, repeated or swapped record shows up as
  // a mismatch at its header.
  uint32_t next[2] = {0, 0};
  for (size_t at = 0; at < received.size();) {
    ASSERT_LT(received[at], 2) << "a record starts mid-write at " << at;
    uint8_t w = received[at];
    uint32_t index = 0;
    std::memcpy(&index, &received[at + 1], 4);
    ASSERT_EQ(index, next[w]) << "writer " << int(w) << " out of order at " << at;
    // The record is rebuilt from writer and index and compared whole, header included. Its size,
    // not the length field received, moves `at` to the next header.
    std::vector<uint8_t> want = Record(w, index);
    ASSERT_TRUE(std::equal(want.begin(), want.end(), received.begin() + at))
        << "write " << index << " of writer " << int(w) << " is not whole at " << at;
    at += want.size();
    ++next[w];
  }
  EXPECT_EQ(next[0], uint32_t{kWrites});
  EXPECT_EQ(next[1], uint32_t{kWrites});
  for (uint8_t w = 0; w < 2; ++w) {
    ASSERT_EQ(reported[w].size(), size_t{kWrites});
    for (uint32_t i = 0; i < kWrites; ++i)
      EXPECT_EQ(reported[w][i], Record(w, i).size());
  }
}

// The parameter is the thread count handed to RunOnThreads.
INSTANTIATE_TEST_SUITE_P(Threads, PipeWriters, ::testing::Values(1, 4));

// Close from a thread that runs no coroutine of the pipe ends a waiting read, a waiting write
// and a writer queued behind it.
TEST(Pipe, CloseFromAnotherThreadEndsWaitingReadsAndWrites) {
  asio::io_context ioc;
  // The first pipe serves the waiting read, the second the waiting writes, so that each close has
  // its own outcome to show.
  auto [a, b] = Pipe(ioc.get_executor());
  auto [c, d] = Pipe(ioc.get_executor());
  std::promise<void> waiting;
  std::vector<std::string> outcomes;
  std::mutex mu;
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    outcomes.push_back(std::move(what));
  };
  asio::co_spawn(
      ioc,
      [&, b = b]() -> Task<void> {
        uint8_t buf[4];
        IoResult r = co_await b->Read(buf);
        note(r.err == conn::kEOF ? "read: EOF" : "read: " + r.err.text());
      },
      asio::detached);
  // Both writers use the same end and nobody reads d, so one Write waits for a reader and the
  // other for its turn.
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(
        ioc,
        [&, c = c]() -> Task<void> {
          const uint8_t data[3] = {1, 2, 3};
          IoResult r = co_await c->Write(data);
          note(r.err == conn::kClosedPipe ? "write: closed pipe" : "write: " + r.err.text());
        },
        asio::detached);
  }
  std::thread closer([&, a = a, d = d] {
    // Gives the three coroutines time to start and block before the ends are closed.
    std::this_thread::sleep_for(50ms);
    a->Close();
    d->Close();
  });
  RunOnThreads(ioc, 3);
  closer.join();
  // The order in which the coroutines finish depends on the threads, so the outcomes are sorted
  // before comparing.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes,
            (std::vector<std::string>{"read: EOF", "write: closed pipe", "write: closed pipe"}));
}

TEST(Pipe, DroppedEndReadsAsClosed) {
  asio::io_context ioc;
  RunTask(ioc, []() -> Task<void> {
    auto ends = Pipe(co_await asio::this_coro::executor);
    conn::ConnPtr b = ends.second;
    // b is a separate copy, so this drops the pair's pointer to the first end without an explicit
    // Close.
    ends.first.reset();
    uint8_t buf[4];
    IoResult r = co_await b->Read(buf);
    EXPECT_EQ(r.err, conn::kEOF);
  }());
}

// WaitReadBuffer: the buffer is laid out as the options ask, holds what fits, and leaves the
// rest of the write for the next read.
TEST(Pipe, WaitReadBufferLaysOutTheBufferAsAsked) {
  // `start` is the offset of the first payload byte, `first_len` the bytes the first read returns,
  // and `cap` the whole block with both headrooms.
  struct Case {
    const char* what;
    conn::ReadWaitOptions options;
    size_t write;
    size_t start, first_len, cap;
  };
  // With 1500 asked for, the block is 16 + 1500 + 8 = 1524 bytes. Without it the headrooms are cut
  // from 32768, leaving 32744. In the last case 30000 + 3000 exceeds 32768, so the block grows to
  // 33000 + 32768 = 65768.
  const std::vector<Case> cases = {
      {"no options: 32768 bytes of room", {}, 40000, 0, 32768, 32768},
      {"headrooms come out of the 32768", {16, 8, 0}, 40000, 16, 32768 - 24, 32768},
      {"an MTU sets the room, headrooms come on top", {16, 8, 1500}, 4000, 16, 1500, 1524},
      {"a short write fills part of the room", {5, 3, 1500}, 10, 5, 10, 1508},
      {"headrooms that leave no room still make progress",
       {30000, 3000, 0},
       40000,
       30000,
       32768,
       65768},
  };
  for (const Case& c : cases) {
    asio::io_context ioc;
    RunTask(ioc, [&]() -> Task<void> {
      auto ends = Pipe(co_await asio::this_coro::executor);
      auto a = ends.first;
      auto waiter = std::dynamic_pointer_cast<conn::ReadWaiter>(ends.second);
      EXPECT_FALSE(waiter->InitializeReadWaiter(c.options)) << c.what;
      std::vector<uint8_t> data(c.write);
      // The pattern repeats every 256 bytes, and neighbours differ by 13, so a byte lost or
      // doubled between two buffers breaks the comparison.
      for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
      size_t written = 0;
      asio::co_spawn(
          a->get_executor(), [&, a = a]() -> Task<void> { written = (co_await a->Write(data)).n; },
          asio::detached);
      std::vector<uint8_t> got;
      conn::BufferRead first = co_await waiter->WaitReadBuffer();
      EXPECT_FALSE(first.err) << c.what;
      EXPECT_EQ(first.buffer.Start(), c.start) << c.what;
      EXPECT_EQ(first.buffer.Len(), c.first_len) << c.what;
      EXPECT_EQ(first.buffer.Cap(), c.cap) << c.what;
      auto bytes = first.buffer.Bytes();
      got.insert(got.end(), bytes.begin(), bytes.end());
      // Collects what the first buffer had no room for: of 4000 bytes read 1500 at a time, two
      // more reads bring 1500 and 1000.
      while (got.size() < data.size()) {
        conn::BufferRead next = co_await waiter->WaitReadBuffer();
        if (next.err) break;
        bytes = next.buffer.Bytes();
        got.insert(got.end(), bytes.begin(), bytes.end());
      }
      EXPECT_EQ(got, data) << c.what;
      co_await WaitUntil([&] { return written != 0; });
      EXPECT_EQ(written, data.size()) << c.what;
      // Closed only after the Write has returned, so the next wait finds no bytes left and gives
      // kEOF with a null buffer.
      a->Close();
      conn::BufferRead after = co_await waiter->WaitReadBuffer();
      EXPECT_EQ(after.err, conn::kEOF) << c.what;
      EXPECT_TRUE(after.buffer.IsNull()) << c.what;
    }());
  }
}

}  // namespace
}  // namespace tarsel::common::net::deadline
