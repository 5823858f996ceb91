// The texts and colours the lines screens derive from a line: rate, byte amounts, region names,
// latency, health and the age of a cached delay.
#include <gtest/gtest.h>

#include "app/lines/format_bytes.h"
#include "app/lines/latency.h"
#include "app/lines/lines_state.h"
#include "app/lines/rate_text.h"
#include "app/lines/region_names.h"
#include "app/lines/time_texts.h"

namespace nerovik::lines {
namespace {

TEST(RateTextTest, ReadsTheFirstMultiplierOfTheNameUnlessThePanelGivesOne) {
  struct Case {
    std::string name;
    std::optional<double> serverRate;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases{
      {"香港 01 2x", {}, "2.0x"},
      {"Japan ×1.5", {}, "1.50x"},
      {"美国 0.5倍", {}, "0.50x"},
      {"HK 2 x", {}, "2.0x"},
      {"HK X3", {}, "3.0x"},
      {"HK x0.8", {}, "0.80x"},
      {"HK 1.25X", {}, "1.25x"},
      // A multiplier touching a letter, digit, underscore or point on its outer side is none.
      {"HK 2xa", {}, std::nullopt},
      {"v2.0x", {}, std::nullopt},
      {"HK_2x", {}, std::nullopt},
      {"HK 2x.", {}, std::nullopt},
      {"ax2", {}, std::nullopt},
      {"HK 01", {}, std::nullopt},
      // The first match wins.
      {"2x then 3x", {}, "2.0x"},
      // A Chinese character is no \w: the rate may follow it directly.
      {"香港2倍", {}, "2.0x"},
      // The panel's rate wins over the name's.
      {"HK 3x", 1.0, "1.0x"},
      {"HK", 0.8, "0.80x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rateText(c.name, c.serverRate), c.text) << c.name;
}

TEST(FormatBytesTest, StepsOf1024FromAThousandOn) {
  const std::vector<std::pair<std::int64_t, ByteAmount>> cases{
      {0, {"0", "B"}},
      {999, {"999", "B"}},
      {1000, {"1.0", "KB"}},
      {1023, {"1.0", "KB"}},
      {1536, {"1.5", "KB"}},
      {102400, {"100", "KB"}},
      {1048576, {"1.0", "MB"}},
      {1024LL * 1024 * 1024 * 5, {"5.0", "GB"}},
      {1024LL * 1024 * 1024 * 1024 * 2, {"2.0", "TB"}},
      // Past TB the number grows instead of the unit.
      {1024LL * 1024 * 1024 * 1024 * 1500, {"1500", "TB"}},
  };
  for (const auto& [bytes, amount] : cases) {
    const auto got = formatBytes(bytes);
    EXPECT_EQ(got.number, amount.number) << bytes;
    EXPECT_EQ(got.unit, amount.unit) << bytes;
  }
}

TEST(RegionNamesTest, NamesCodesInTheInterfaceLanguage) {
  EXPECT_EQ(regionDisplayName("HK", true), "Hong Kong");
  EXPECT_EQ(regionDisplayName("hk", false), "香港");
  EXPECT_EQ(regionDisplayName("TR", true), "Türkiye");
  EXPECT_EQ(regionDisplayName("xx", true), "XX");
  EXPECT_EQ(regionDisplayName("xx", false), "XX");
  EXPECT_EQ(regionDisplayName("", true), "Other");
  EXPECT_EQ(regionDisplayName("", false), "其他");
}

TEST(LineSubtitleTest, TypeAndRate) {
  EXPECT_EQ(lineSubtitle({"a", "HK", "VMESS", "1.0x"}, false), "VMESS · 倍率 1.0x");
  EXPECT_EQ(lineSubtitle({"a", "HK", "VMESS", "1.0x"}, true), "VMESS · rate 1.0x");
  EXPECT_EQ(lineSubtitle({"a", "HK", "VMESS", std::nullopt}, true), "VMESS");
}

TEST(LatencyTest, ColourHealthAndTextFollowTheDelay) {
  const LatencyPalette palette{QColor("#8899AA"), QColor("#EF4444")};
  const QColor green("#16B364");
  const QColor amber("#F59E0B");
  struct Case {
    OptionalDelay delay;
    QColor colour;
    LineHealth health;
    QString chinese;
    QString english;
    QString unit;
  };
  const std::vector<Case> cases{
      {std::nullopt, palette.muted, LineHealth::unknown, "—", "—", ""},
      {0, palette.muted, LineHealth::unknown, "…", "…", ""},
      {-1, palette.danger, LineHealth::down, "超时", "Timeout", ""},
      {-2, palette.danger, LineHealth::down, "超时", "Timeout", ""},
      {1, green, LineHealth::good, "1", "1", "ms"},
      {89, green, LineHealth::good, "89", "89", "ms"},
      {90, amber, LineHealth::good, "90", "90", "ms"},
      {299, amber, LineHealth::good, "299", "299", "ms"},
      {300, palette.danger, LineHealth::good, "300", "300", "ms"},
      // Good by health while drawn in the danger colour: the bands differ.
      {350, palette.danger, LineHealth::good, "350", "350", "ms"},
      {399, palette.danger, LineHealth::good, "399", "399", "ms"},
      {400, palette.danger, LineHealth::busy, "400", "400", "ms"},
  };
  for (const auto& c : cases) {
    const QString label = c.delay ? QString::number(*c.delay) : QStringLiteral("none");
    EXPECT_EQ(latencyColor(c.delay, palette), c.colour) << label.toStdString();
    EXPECT_EQ(lineHealthOf(c.delay), c.health) << label.toStdString();
    EXPECT_EQ(latencyText(c.delay, false), (LatencyText{c.chinese, c.unit})) << label.toStdString();
    EXPECT_EQ(latencyText(c.delay, true), (LatencyText{c.english, c.unit})) << label.toStdString();
  }
}

TEST(LatencyTest, HealthTextsAndColours) {
  const LatencyPalette palette{QColor("#8899AA"), QColor("#EF4444")};
  const std::vector<std::tuple<LineHealth, QString, QString, QColor>> cases{
      {LineHealth::good, "畅通", "Good", QColor("#16B364")},
      {LineHealth::busy, "繁忙", "Busy", QColor("#F59E0B")},
      {LineHealth::down, "维护", "Down", palette.muted},
      {LineHealth::unknown, "待测", "Untested", palette.muted},
  };
  for (const auto& [health, chinese, english, colour] : cases) {
    EXPECT_EQ(healthText(health, false), chinese);
    EXPECT_EQ(healthText(health, true), english);
    EXPECT_EQ(healthColor(health, palette), colour);
  }
}

TEST(TimeTextsTest, AgeOfACachedDelay) {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
  const std::vector<std::tuple<qint64, QString, QString>> cases{
      {59, "刚刚", "just now"},
      {60, "1 分钟前", "1 min ago"},
      {59 * 60 + 59, "59 分钟前", "59 min ago"},
      {61 * 60, "1 小时前", "1 h ago"},
      {24 * 3600 - 1, "23 小时前", "23 h ago"},
      {25 * 3600, "1 天前", "1 d ago"},
  };
  for (const auto& [secondsAgo, chinese, english] : cases) {
    const QDateTime measured = now.addSecs(-secondsAgo);
    EXPECT_EQ(relativeTimeText(measured, now, true), chinese) << secondsAgo;
    EXPECT_EQ(relativeTimeText(measured, now, false), english) << secondsAgo;
  }
}

TEST(TimeTextsTest, LastUpdateSaysTheTimeTodayAndTheDayBefore) {
  const QDateTime now(QDate(2026, 3, 9), QTime(14, 30, 0));
  struct Case {
    std::optional<QDateTime> updated;
    QString chinese, english;
  };
  const std::vector<Case> cases{
      {std::nullopt, "未更新", "Not updated"},
      {now.addSecs(-59), "刚刚更新", "Updated just now"},
      {now.addSecs(-60), "14:29 更新", "Updated 14:29"},
      {QDateTime(QDate(2026, 3, 9), QTime(0, 5)), "00:05 更新", "Updated 00:05"},
      {QDateTime(QDate(2026, 3, 8), QTime(23, 59)), "03-08 更新", "Updated 03-08"},
      {QDateTime(QDate(2025, 12, 1), QTime(9, 0)), "12-01 更新", "Updated 12-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lastUpdateText(c.updated, now, false), c.chinese) << c.english.toStdString();
    EXPECT_EQ(lastUpdateText(c.updated, now, true), c.english);
  }
}

}  // namespace
}  // namespace nerovik::lines
