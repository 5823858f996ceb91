/*
 * Drives the process-wide hub with two recording listeners and a real event loop, checking order,
 * skipping and removal. Nothing is delivered until processEvents() runs, so each check of the
 * calls depends on it.
 */
#include "app/core/core_event_hub.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

namespace nerovik::core {
namespace {

struct Recorder : CoreEventListener {
  void onLog(const Json& data) override { calls.push_back("log " + data.dump()); }
  void onDelay(const Json& data) override { calls.push_back("delay " + data.dump()); }
  void onRequest(const Json& data) override { calls.push_back("request " + data.dump()); }
  void onLoaded(const Json& data) override { calls.push_back("loaded " + data.dump()); }
  std::vector<std::string> calls;
};

TEST(CoreEventHub, DeliversAfterTheDispatchInOrderAndSkipsWhatCannotBeRead) {
  int argc = 1;
  char name[] = "hub";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  CoreEventHub& hub = CoreEventHub::instance();
  Recorder first;
  Recorder second;
  // The recorders live on this test's stack while the hub outlives it, so both must be removed
  // before the end.
  hub.addListener(&first);
  hub.addListener(&second);

  hub.push(Json{{"type", "log"}, {"data", {{"LogLevel", "error"}, {"Payload", "boom"}}}});
  // Three messages that must reach nobody: an empty map, an unknown type and a missing type. The
  // loaded message behind them must still arrive, so of five pushes two are recorded.
  hub.push(Json::object());
  hub.push(Json{{"type", "shout"}, {"data", 1}});
  hub.push(Json{{"data", 1}});
  hub.push(Json{{"type", "loaded"}, {"data", "provider"}});
  EXPECT_TRUE(first.calls.empty());  // not while the dispatch runs
  QCoreApplication::processEvents();
  const std::vector<std::string> expected = {R"(log {"LogLevel":"error","Payload":"boom"})",
                                             R"(loaded "provider")"};
  EXPECT_EQ(first.calls, expected);
  EXPECT_EQ(second.calls, expected);

  hub.removeListener(&first);
  hub.push(Json{{"type", "delay"}, {"data", {{"name", "hk"}}}});
  QCoreApplication::processEvents();
  // Still the two calls from before: the removed recorder missed the delay message, which the
  // second one received.
  EXPECT_EQ(first.calls.size(), 2u);
  EXPECT_EQ(second.calls.back(), R"(delay {"name":"hk"})");
  hub.removeListener(&second);
}

}  // namespace
}  // namespace nerovik::core
