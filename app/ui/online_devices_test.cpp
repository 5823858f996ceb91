/*
 * Checks the lenient reader against literal JSON, then the model against a scripted panel on a
 * manual clock. Each model test starts fetches with retry() and advances the clock to just before
 * or onto an answer, so the order of events is exact and no real time passes.
 */
#include "app/ui/online_devices.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <stdexcept>

#include "app/runtime/manual_clock.h"
#include "app/runtime/sleep.h"
#include "app/ui/online_devices_model.h"

namespace nerovik::ui {
namespace {

// Text that does not parse gives an empty object, so a typo in a test's JSON looks like an empty
// answer, not an error.
QJsonObject Parse(const char* json) {
  return QJsonDocument::fromJson(json).object();
}

TEST(OnlineDevicesTest, ReadsLenientNumbersAndFallbacks) {
  // In the second row the null list falls back to "identities", "5" reads as 5 and 3.9 as 3. In
  // the third, "x" is neither null nor a list, so there is no fallback and no device, while true
  // counts as 1.
  const struct {
    const char* json;
    qint64 online;
    std::optional<qint64> limit;
    bool overLimit;
    size_t devices;
  } cases[] = {
      {R"({"devices":[],"online_count":2,"limit":0})", 2, std::nullopt, false, 0},
      {R"({"devices":null,"identities":[{}],"online_count":"5","limit":3.9,"over_limit":1})", 5, 3,
       true, 1},
      {R"({"devices":"x","online_count":true,"limit":"2","over_limit":"1"})", 1, 2, true, 0},
      {R"({"online_count":"abc","limit":-4,"over_limit":false})", 0, std::nullopt, false, 0},
      // Beyond the integer range a number has no integer value.
      {R"({"online_count":1e300,"limit":"-1e30"})", 0, std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    const OnlineDevices d = onlineDevicesFromJson(Parse(c.json));
    EXPECT_EQ(d.onlineCount, c.online) << c.json;
    EXPECT_EQ(d.limit, c.limit) << c.json;
    EXPECT_EQ(d.overLimit, c.overLimit) << c.json;
    EXPECT_EQ(d.devices.size(), c.devices) << c.json;
  }
  // The number 1 is not an object, so the whole read fails instead of skipping the entry.
  EXPECT_THROW(onlineDevicesFromJson(Parse(R"({"devices":[1]})")), std::runtime_error);
}

TEST(OnlineDevicesTest, RowTexts) {
  // The entries cover equal names shown once, "name" standing in for a missing client, and a null
  // client with no device, where the title is the IP. The two times are in seconds and in
  // milliseconds.
  const auto d = onlineDevicesFromJson(Parse(R"({"devices":[
      {"ip":"10.0.0.1","device":"Pixel","client":"Pixel","location":"Tokyo","online":true},
      {"ip":"10.0.0.2","name":"Fernlink","device":"PC","last_seen_at":1700000000},
      {"ip":"10.0.0.3","client":null,"last_seen_at":1700000000123}]})"));
  ASSERT_EQ(d.devices.size(), 3u);
  EXPECT_EQ(deviceRowTitle(d.devices[0]), "Pixel");
  EXPECT_EQ(deviceRowDetail(d.devices[0]), "10.0.0.1 · Tokyo");
  EXPECT_TRUE(d.devices[0].online);
  EXPECT_EQ(deviceRowTitle(d.devices[1]), "PC · Fernlink");
  EXPECT_EQ(d.devices[1].lastSeenAt->toMSecsSinceEpoch(), 1'700'000'000'000);
  EXPECT_EQ(deviceRowTitle(d.devices[2]), "10.0.0.3");
  EXPECT_EQ(d.devices[2].lastSeenAt->toMSecsSinceEpoch(), 1'700'000'000'123);
}

// A panel that answers each request after 500 ms with the next scripted answer.
struct ScriptedPanel {
  std::vector<std::optional<const char*>> answers;  // none: the request fails
  int calls = 0;
  static QCoro::Task<QJsonObject> answer(ScriptedPanel* panel) {
    // The answer is picked before the wait, so it belongs to the order of the calls, whichever
    // finishes first. A call beyond the script throws from at().
    const auto next = panel->answers.at(static_cast<size_t>(panel->calls++));
    co_await runtime::sleepFor(runtime::Millis(500));
    if (!next) throw std::runtime_error("HTTP 502");
    co_return Parse(*next);
  }
};

TEST(OnlineDevicesModelTest, ErrorViewStaysDuringARetryUntilTheAnswer) {
  runtime::ManualClock clock;
  ScriptedPanel panel{{std::nullopt, R"({"devices":[],"online_count":5,"limit":3,
                                         "over_limit":true})"}};
  OnlineDevicesModel model([&panel] { return ScriptedPanel::answer(&panel); });
  model.retry();
  EXPECT_EQ(model.view(), "loading");
  clock.advance(runtime::Millis(500));
  EXPECT_EQ(model.view(), "error");
  EXPECT_FALSE(model.errorMessage().isEmpty());

  model.retry();
  // One millisecond short of the second answer, the last moment at which the old error must still
  // show.
  clock.advance(runtime::Millis(499));
  EXPECT_EQ(model.view(), "error");  // no loading view between the two
  clock.advance(runtime::Millis(1));
  EXPECT_EQ(model.view(), "data");
  EXPECT_EQ(model.onlineCount(), 5);
  EXPECT_EQ(model.limit(), 3);
  EXPECT_TRUE(model.overLimit());
}

TEST(OnlineDevicesModelTest, OnlyTheNewestFetchIsShown) {
  runtime::ManualClock clock;
  // The answers differ in the count alone, which tells which fetch was kept.
  ScriptedPanel panel{{R"({"online_count":1})", R"({"online_count":2})"}};
  OnlineDevicesModel model([&panel] { return ScriptedPanel::answer(&panel); });
  model.retry();
  clock.advance(runtime::Millis(100));
  model.retry();  // pressed again while the first fetch runs
  // The clock is now at 500 ms: the first fetch, begun at 0, answers, while the second, begun at
  // 100, is due at 600.
  clock.advance(runtime::Millis(400));
  EXPECT_EQ(model.view(), "loading");  // the first answer is dropped
  // At 600 ms the second answer arrives with the current serial and is shown.
  clock.advance(runtime::Millis(100));
  EXPECT_EQ(model.onlineCount(), 2);
}

}  // namespace
}  // namespace nerovik::ui
