#include "bridge/log_forwarder.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/send.h"
#include "log/log.h"

namespace tarsel::bridge {
namespace {

// The application's end of the connection; it can stop taking lines as a slow reader does.
class RecordingWriter final : public LineWriter {
 public:
  void WriteLine(std::string line) override {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    added_.notify_all();
  }
  bool WriteLineIfRoom(std::string line, size_t) override {
    if (full) return false;
    WriteLine(std::move(line));
    return true;
  }
  // Waits until a line holding `text` arrived; false when none did.
  bool WaitFor(const std::string& text) {
    std::unique_lock lock(mu_);
    return added_.wait_for(lock, std::chrono::seconds(5), [&] { return Count(text) > 0; });
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : lines_)
      n += line.find(text) != std::string::npos;
    return n;
  }
  size_t CountLocked(const std::string& text) {
    std::lock_guard lock(mu_);
    return Count(text);
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  std::atomic<bool> full{false};

 private:
  std::mutex mu_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

// The forwarding thread is detached and may still be writing a line after a case stopped the
// log, so the connection lives as long as the process does, as the real one does.
RecordingWriter& ProcessWriter() {
  static auto* writer = new RecordingWriter;
  return *writer;
}

class LogForwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    writer_.Clear();
    writer_.full = false;
    SetBridgeConnection(&writer_);
    log::SetLevel(log::INFO);
  }
  void TearDown() override {
    onStopLog(Json());
    SetBridgeConnection(nullptr);
    log::SetLevel(log::INFO);
  }
  RecordingWriter& writer_ = ProcessWriter();
};

TEST_F(LogForwarding, PushesEventsAtOrAboveTheLevelOnce) {
  EXPECT_EQ(onStartLog(Json()).data, true);
  EXPECT_EQ(onStartLog(Json()).data, true);  // replaces the first subscription
  log::Debugln("hidden %d", 1);
  log::Warnln("shown %d", 2);
  ASSERT_TRUE(writer_.WaitFor("shown 2"));
  EXPECT_EQ(
      writer_.CountLocked(
          R"({"id":"","method":"message","data":{"type":"log","data":{"LogLevel":"warning","Payload":"shown 2"}},"code":0,"Port":0})"
          "\n"),
      1u);
  EXPECT_EQ(writer_.CountLocked("hidden"), 0u);

  // A lower level lets debug events through from then on.
  log::SetLevel(log::DEBUG);
  log::Debugln("now shown");
  EXPECT_TRUE(writer_.WaitFor(R"("LogLevel":"debug","Payload":"now shown")"));
}

TEST_F(LogForwarding, StopsWhenUnsubscribed) {
  EXPECT_EQ(onStopLog(Json()).data, true);  // without a subscription
  onStartLog(Json());
  log::Infoln("before stop");
  ASSERT_TRUE(writer_.WaitFor("before stop"));
  onStopLog(Json());
  log::Infoln("after stop");
  log::Infoln("marker");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(writer_.CountLocked("after stop"), 0u);
}

TEST_F(LogForwarding, ASlowReaderLosesEventsAndNeverHoldsUpTheEngine) {
  onStartLog(Json());
  writer_.full = true;
  // Far more events than any queue on the way holds: every log call still returns.
  for (int i = 0; i < 5000; ++i)
    log::Infoln("flood %d", i);
  writer_.full = false;
  // Events flow again once the reader keeps up (the queues may still be draining the flood).
  for (int i = 0; i < 100 && writer_.CountLocked("after the flood") == 0; ++i) {
    log::Infoln("after the flood");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(writer_.CountLocked("after the flood"), 0u);
  EXPECT_LT(writer_.CountLocked("flood "), 5000u);
}

}  // namespace
}  // namespace tarsel::bridge
