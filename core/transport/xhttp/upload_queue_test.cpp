#include "transport/xhttp/upload_queue.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"

namespace tarsel::transport::xhttp {
namespace {

namespace conn = common::net::conn;
using conn::Task;

Task<std::string> ReadOne(UploadQueue& q, conn::Deadline until = {}) {
  uint8_t buf[64];
  auto r = co_await q.Read(buf, until);
  if (r.err) co_return "error: " + r.err.text();
  co_return std::string(buf, buf + r.n);
}

class XhttpUploadQueue : public ::testing::Test {
 protected:
  std::string Read(UploadQueue& q, conn::Deadline until = {}) {
    return conn::RunTask(ioc_, ReadOne(q, until));
  }
  Error Push(UploadQueue& q, uint64_t seq, std::string payload) {
    return conn::RunTask(ioc_, q.Push(seq, std::move(payload)));
  }
  boost::asio::io_context ioc_;
};

TEST_F(XhttpUploadQueue, RestoresOrderAndDropsRepeats) {
  UploadQueue q(30, 1 << 20);
  ASSERT_FALSE(Push(q, 2, "c"));
  ASSERT_FALSE(Push(q, 1, "b"));
  ASSERT_FALSE(Push(q, 0, "a"));
  EXPECT_EQ(Read(q), "a");
  EXPECT_EQ(Read(q), "b");
  EXPECT_EQ(Read(q), "c");
  // A packet already read comes again: dropped, and the tunnel goes on.
  EXPECT_FALSE(Push(q, 1, "again"));
  EXPECT_EQ(q.BufferedBytes(), 0);
  ASSERT_FALSE(Push(q, 3, "d"));
  EXPECT_EQ(Read(q), "d");
  // An empty packet is passed over.
  ASSERT_FALSE(Push(q, 4, ""));
  ASSERT_FALSE(Push(q, 5, "f"));
  EXPECT_EQ(Read(q), "f");
}

TEST_F(XhttpUploadQueue, LimitsOfWaitingPackets) {
  UploadQueue count(2, 1 << 20);
  for (uint64_t seq : {5, 6, 7})
    ASSERT_FALSE(Push(count, seq, "x"));
  EXPECT_EQ(Read(count), "error: packet queue is too large");

  UploadQueue bytes(30, 10);
  EXPECT_FALSE(Push(bytes, 3, "12345678"));
  EXPECT_EQ(Push(bytes, 4, "12345678"), ErrBufferFull);
  // The packet the reader needs is always taken.
  EXPECT_FALSE(Push(bytes, 0, "12345678"));
  EXPECT_EQ(Read(bytes), "12345678");
}

TEST_F(XhttpUploadQueue, StreamAndCloseRules) {
  UploadQueue q(30, 1 << 20);
  EXPECT_FALSE(q.AttachStream());
  EXPECT_EQ(q.AttachStream(), ErrReaderExists);
  EXPECT_EQ(Push(q, 0, "x"), ErrReaderExists);
  q.Close();
  EXPECT_EQ(Push(q, 0, "x").text(), "io: read/write on closed pipe");

  UploadQueue drained(30, 1 << 20);
  ASSERT_FALSE(Push(drained, 0, "a"));
  ASSERT_FALSE(Push(drained, 1, "b"));
  drained.Close();
  EXPECT_EQ(Read(drained), "a");
  EXPECT_EQ(Read(drained), "b");
  EXPECT_EQ(Read(drained), "error: EOF");

  UploadQueue idle(30, 1 << 20);
  EXPECT_EQ(Read(idle, conn::Clock::now() + std::chrono::milliseconds(20)),
            "error: " + conn::kTimeout.text());
}

}  // namespace
}  // namespace tarsel::transport::xhttp
