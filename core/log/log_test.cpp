/*
 * Checks that filtering by level applies to standard output but not to subscribers, and pins the
 * printed layout, the level names and the JSON form of an event. The fixture subscribes before
 * each test and reads events back through Next, while tests capture standard output around the log
 * calls. The level is shared by the whole process, so a test that changes it puts INFO back.
 * Events come out in logging order, so an earlier one must be taken before a later one can be
 * examined.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log/library_logger.h"

namespace tarsel::log {
namespace {

using namespace std::chrono_literals;

// Restores the level and drops the subscription after each test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { sub_ = Subscribe(); }
  void TearDown() override {
    UnSubscribe(sub_);
    SetLevel(INFO);
  }
  // Events arrive from another thread, so the wait is bounded: after 5 s the test records a
  // failure and goes on with a default Event.
  Event Next() {
    auto event = sub_->ReceiveFor(5s);
    EXPECT_TRUE(event.has_value());
    return event.value_or(Event{});
  }
  Subscription sub_;
};

TEST_F(LogTest, LevelFiltersPrintingButNotTheStream) {
  SetLevel(WARNING);
  ::testing::internal::CaptureStdout();
  Infoln("hidden %d", 1);
  Warnln("shown %s", "now");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  // The leading space is the separator after the time stamp, which keeps the check independent of
  // the clock.
  EXPECT_NE(out.find(" WARN shown now\n"), std::string::npos) << out;

  Event first = Next();
  EXPECT_EQ(first.LogLevel, INFO);
  EXPECT_EQ(first.Payload, "hidden 1");
  EXPECT_EQ(Next().Payload, "shown now");

  SetLevel(SILENT);
  ::testing::internal::CaptureStdout();
  Errorln("quiet");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Next().Payload, "quiet");
}

// A line is skipped only while nobody would see it: a subscriber wants every level.
TEST(LogWantedTest, FollowsTheLevelAndTheSubscribers) {
  SetLevel(WARNING);
  // This is a plain TEST because the fixture's subscription would make Wanted true for INFO too.
  EXPECT_FALSE(Wanted(INFO));
  EXPECT_TRUE(Wanted(WARNING));
  Subscription sub = Subscribe();
  EXPECT_TRUE(Wanted(DEBUG));
  Debugln("seen %d", 1);
  auto event = sub->ReceiveFor(5s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->Payload, "seen 1");
  UnSubscribe(sub);
  EXPECT_FALSE(Wanted(INFO));
  SetLevel(INFO);
  EXPECT_TRUE(Wanted(INFO));
}

TEST_F(LogTest, EventsArriveInOrderAndUnsubscribeCloses) {
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 20; ++i)
    Debugln("line %d", i);
  ::testing::internal::GetCapturedStdout();
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(Next().Payload, "line " + std::to_string(i));
  UnSubscribe(sub_);
  EXPECT_TRUE(sub_->closed());
  UnSubscribe(sub_);  // second time: nothing happens
}

TEST_F(LogTest, StalledSubscriberDoesNotBlockLogging) {
  // sub_ is never read here; the calls must all return.
  ::testing::internal::CaptureStdout();
  // 1000 events exceed the 200 that a subscription's queue holds.
  for (int i = 0; i < 1000; ++i)
    Debugln("flood %d", i);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Next().Payload, "flood 0");
}

TEST_F(LogTest, PrintedLineHasFullTimestamp) {
  ::testing::internal::CaptureStdout();
  Errorln("boom");
  std::string out = ::testing::internal::GetCapturedStdout();
  // 2026-01-02T03:04:05.123456789Z or with a +hh:mm offset
  ASSERT_GE(out.size(), 30u);
  // Four year digits put the first dash at index 4, the ten-character date puts T at 10, and the
  // eight-character time puts the point at 19.
  EXPECT_EQ(out[4], '-');
  EXPECT_EQ(out[10], 'T');
  EXPECT_EQ(out[19], '.');
  EXPECT_NE(out.find(" ERROR boom\n"), std::string::npos) << out;
}

TEST_F(LogTest, LibraryLoggerKeepsPercentAndMapsLevels) {
  ::testing::internal::CaptureStdout();
  LibraryLogger{}.Info("100% done, n=", 5, 6);
  LibraryInfoToDebugLogger{}.Info("lowered");
  LibraryLogger{}.Trace("trace");
  ::testing::internal::GetCapturedStdout();
  Event a = Next();
  EXPECT_EQ(a.LogLevel, INFO);
  // The percent sign is plain text here, not a format, and a space goes between the two numbers
  // but not after the string.
  EXPECT_EQ(a.Payload, "100% done, n=5 6");
  EXPECT_EQ(Next().LogLevel, DEBUG);
  EXPECT_EQ(Next().LogLevel, DEBUG);
}

TEST(LogLevelTest, TextForms) {
  LogLevel level = INFO;
  EXPECT_FALSE(level.UnmarshalText("WARNING"));
  EXPECT_EQ(level, WARNING);
  // A false result means success. The printed name WARN is not a level name, and a failed parse
  // leaves the level unchanged.
  EXPECT_EQ(level.UnmarshalText("warn").text(), "invalid log-level");
  EXPECT_EQ(level, WARNING);
  EXPECT_EQ(SILENT.String(), "silent");
  EXPECT_EQ(LogLevel(5).String(), "unknown");
}

TEST(EventTest, JsonForm) {
  nlohmann::ordered_json j = Event{ERROR, "dial failed"};
  EXPECT_EQ(j.dump(), R"({"LogLevel":"error","Payload":"dial failed"})");
  EXPECT_EQ((Event{WARNING, ""}.Type()), "warning");
}

}  // namespace
}  // namespace tarsel::log
