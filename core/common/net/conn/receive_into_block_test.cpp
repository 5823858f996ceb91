#include "common/net/conn/receive_into_block.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "common/net/conn/errors.h"
#include "common/net/conn/run_for_test.h"

namespace tarsel::common::net::conn {
namespace {

struct ScriptedRead {
  std::string bytes;
  Error err;
};

// Answers each read with the next result of a script; a read past the script throws, which
// fails the test.
class ScriptedReadsConn final : public Conn {
 public:
  ScriptedReadsConn(Executor ex, std::vector<ScriptedRead> script)
      : ex_(std::move(ex)), script_(std::move(script)) {}
  size_t reads = 0;

  Executor get_executor() override { return ex_; }
  Task<IoResult> Read(std::span<uint8_t> p) override {
    const ScriptedRead& step = script_.at(reads++);
    std::memcpy(p.data(), step.bytes.data(), step.bytes.size());
    co_return IoResult{step.bytes.size(), step.err};
  }
  Task<IoResult> Write(std::span<const uint8_t> p) override { co_return IoResult{p.size(), {}}; }
  Error Close() override { return {}; }
  Addr LocalAddr() override { return {}; }
  Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(Deadline) override { return {}; }
  Error SetWriteDeadline(Deadline) override { return {}; }

 private:
  Executor ex_;
  std::vector<ScriptedRead> script_;
};

// An error that comes with bytes must neither be lost (the decoder would wait on a stream that
// ended) nor returned at once (the bytes beside it would never be parsed).
TEST(ReceiveIntoBlock, AnErrorWithBytesComesOnTheNextCallWithoutARead) {
  struct Case {
    std::string name;
    std::vector<ScriptedRead> script;
    std::vector<Error> want;  // per call; an empty Error: none
    size_t want_reads;
  };
  const std::vector<Case> cases = {
      {"end with the last bytes", {{"ab", kEOF}}, {{}, kEOF}, 1},
      {"end after the bytes", {{"ab", {}}, {"", kEOF}}, {{}, kEOF}, 2},
      {"error alone, then bytes", {{"", kTimeout}, {"ab", {}}}, {kTimeout, {}}, 2},
      {"error with bytes between reads",
       {{"a", {}}, {"b", kTimeout}, {"", kEOF}},
       {{}, {}, kTimeout, kEOF},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context ioc;
    ScriptedReadsConn below(ioc.get_executor(), c.script);
    pool::ReadBlock block(16);
    Error kept;
    for (size_t i = 0; i < c.want.size(); ++i) {
      const Error got = RunTask(ioc, ReceiveIntoBlock(below, block, kept));
      if (c.want[i]) {
        EXPECT_TRUE(Is(got, c.want[i])) << "call " << i << ": " << got.text();
      } else {
        EXPECT_FALSE(got) << "call " << i << ": " << got.text();
      }
    }
    const std::span<uint8_t> unread = block.Unread();
    EXPECT_EQ(std::string(unread.begin(), unread.end()), "ab");
    EXPECT_EQ(below.reads, c.want_reads);
    EXPECT_FALSE(kept) << kept.text();
  }
}

}  // namespace
}  // namespace tarsel::common::net::conn
