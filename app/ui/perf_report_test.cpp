#include "app/ui/perf_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nerovik::ui {
namespace {

using Json = nlohmann::ordered_json;

TEST(PerfReportTest, JankAndHistogramBoundaries) {
  const struct {
    Micros total;
    bool jank;
    int bucket;
  } cases[] = {
      {2000, false, 0}, {2001, false, 1}, {12000, false, 3}, {12001, false, 4}, {16700, false, 4},
      {16701, true, 5}, {16800, true, 5}, {100000, true, 8}, {100001, true, 9}, {0, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isJank(c.total), c.jank) << c.total;
    EXPECT_EQ(histogramBucket(c.total), c.bucket) << c.total;
  }
}

TEST(PerfReportTest, PercentilesRoundHalfAwayFromZero) {
  EXPECT_EQ(percentileMillis({}, 50), 0);
  EXPECT_DOUBLE_EQ(millisOneDecimal(16750), 16.8);
  EXPECT_DOUBLE_EQ(millisOneDecimal(16749), 16.7);
  const MicrosList values{4000, 1000, 3000, 2000};  // sorted: 1, 2, 3, 4 ms
  // index = p/100 * 3, rounded: p50 -> 1.5 -> 2, p90 -> 2.7 -> 3, p10 -> 0.3 -> 0.
  EXPECT_DOUBLE_EQ(percentileMillis(values, 50), 3.0);
  EXPECT_DOUBLE_EQ(percentileMillis(values, 90), 4.0);
  EXPECT_DOUBLE_EQ(percentileMillis(values, 10), 1.0);
  EXPECT_DOUBLE_EQ(percentileMillis(values, 100), 4.0);
}

PerfRecording TwoSeconds() {
  PerfRecording r;
  r.id = "0a1b2c3d";
  r.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6));
  auto add = [&r](int second, Micros total, const char* route) {
    PerfSecond& s = r.second(second);
    s.route = route;
    s.total.push_back(total);
    s.build.push_back(total / 4);
    s.raster.push_back(total / 2);
    r.total.push_back(total);
    r.build.push_back(total / 4);
    r.raster.push_back(total / 2);
    r.vsync.push_back(100);
    if (isJank(total)) {
      ++s.jank;
      ++r.jank;
    }
  };
  add(0, 8000, "home");
  add(0, 16701, "home");
  add(1, 16700, "");
  r.second(1).width = 1279.6;
  r.second(1).height = 720.4;
  return r;
}

TEST(PerfReportTest, ReportKeysSummaryAndRoutes) {
  const Json report =
      buildPerfReport(TwoSeconds(), PerfAppInfo{"1.0", "7", "windows", "10", "zh", true, 12, false},
                      Json::object(), "toggle", 2.0);
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "id", "created_at", "duration_s",
                                            "end_reason", "app", "device", "state", "summary",
                                            "percentiles", "histogram", "routes", "seconds"}));
  EXPECT_EQ(report["created_at"], "2026-01-02T03:04:05.006");
  EXPECT_EQ(report["summary"]["frames"], 3);
  EXPECT_EQ(report["summary"]["jank"], 1);
  EXPECT_DOUBLE_EQ(report["summary"]["jank_pct"].get<double>(), 33.3);
  EXPECT_DOUBLE_EQ(report["summary"]["fps_avg"].get<double>(), 1.5);
  EXPECT_EQ(report["percentiles"]["p"].size(), 21u);
  EXPECT_EQ(report["histogram"]["total"], Json::parse("[0,0,1,0,1,1,0,0,0,0]"));
  EXPECT_EQ(report["routes"].begin().key(), "home");
  EXPECT_EQ(report["routes"]["home"]["frames"], 2);
  EXPECT_EQ(report["routes"]["home"]["jank"], 1);
  EXPECT_EQ(report["routes"]["?"]["frames"], 1);
  EXPECT_EQ(report["seconds"][1]["size"], Json::parse("[1280,720]"));
  EXPECT_FALSE(report["seconds"][0].contains("size"));
  EXPECT_EQ(report["state"]["lines"], 12);
}

TEST(PerfReportTest, NoFramesGivesZeros) {
  PerfRecording r;
  r.id = "00000000";
  r.second(0).route = "loggedOut";
  const Json report = buildPerfReport(r, {}, Json::object(), "toggle", 0.0);
  EXPECT_EQ(report["summary"]["frames"], 0);
  EXPECT_EQ(report["summary"]["fps_avg"], 0);
  EXPECT_EQ(report["summary"]["total_ms"]["p99"], 0);
  EXPECT_EQ(report["routes"]["loggedOut"]["frames"], 0);
  EXPECT_EQ(report["seconds"][0]["frames"], 0);
}

TEST(PerfReportTest, OversizedReportDropsOnlyTheSeconds) {
  PerfRecording r;
  r.id = "ffffffff";
  for (int second = 0; second < 120; ++second) {
    PerfSecond& s = r.second(second);
    s.route = "lines";
    for (int frame = 0; frame < 60; ++frame) {
      s.total.push_back(10000 + frame);
      r.total.push_back(10000 + frame);
    }
  }
  const Json full = buildPerfReport(r, {}, Json::object(), "timeout", 120.0);
  ASSERT_LE(full.dump().size(), kMaxFullReportBytes);  // frames alone stay small
  for (int second = 120; second < 4000; ++second)
    r.second(second).route = "home+1";
  const std::string text = encodePerfReport(r, {}, Json::object(), "timeout", 120.0);
  ASSERT_LE(text.size(), kMaxFullReportBytes);
  const Json report = Json::parse(text);
  EXPECT_TRUE(report["seconds"].empty());
  EXPECT_EQ(report["routes"].size(), 2u);
  EXPECT_EQ(report["summary"]["frames"], 7200);
}

}  // namespace
}  // namespace nerovik::ui
