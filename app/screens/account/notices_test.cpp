/*
 * Checks the notice rules without any window: which tags are shown, how a notice survives its
 * saved form, and when a pop-up is due. The seen records go through a real preferences file in a
 * temporary directory. Times are passed in as values, so the one-day limit is tested to the
 * millisecond without waiting.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/screens/account/notice_seen.h"
#include "app/screens/account/notices_page.h"
#include "app/screens/account/qstring_printer_for_tests.h"
#include "app/storage/preferences_file.h"

namespace nerovik::account {
namespace {

TEST(NoticesTest, PopupMarkersAreNeverShownAsTags) {
  panel::Notice notice;
  notice.tags = {"Popup", " pop-up ", "弹窗", "POPUP2", "News"};
  // Case, surrounding spaces and the hyphen do not matter, but the whole tag must match: "POPUP2"
  // stays. The remaining tags keep their order.
  EXPECT_EQ(visibleNoticeTags(notice), (QStringList{"POPUP2", "News"}));
}

TEST(NoticesTest, TheCacheFormReadsBack) {
  const panel::Notice notice = panel::Notice::fromJson(nlohmann::ordered_json::parse(
      R"({"id": 3, "title": "T", "content": "C", "img_url": "https://x.example/p.png",
          "tags": ["a"], "created_at": 1800000000})"));
  // The input is in seconds and the saved form in milliseconds, so reading has to accept both:
  // 1800000000 becomes 1800000000000 and must come back as the same moment.
  EXPECT_EQ(notice.toJson()["created_at"], 1800000000000);
  EXPECT_EQ(panel::Notice::fromJson(notice.toJson()), notice);
  const panel::Notice undated = panel::Notice::fromJson(nlohmann::ordered_json::parse("{}"));
  EXPECT_TRUE(undated.toJson()["created_at"].is_null());
  EXPECT_EQ(panel::Notice::fromJson(undated.toJson()), undated);
}

TEST(NoticesTest, SeenRecordsAndWhenThePopupIsDue) {
  QTemporaryDir dir;
  auto preferences = storage::PreferencesFile::open(dir.path() + "/p.json");
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
  // Whole numbers written as 7.0 or 1.8e12 are accepted; a string id, a missing time, a
  // non-object, broken JSON or an id too large for an integer reads as no record.
  const struct {
    const char* stored;
    std::optional<SeenNotice> read;
  } records[] = {
      {R"({"id": 7, "ts": 1800000000000})", SeenNotice{7, now}},
      {R"({"id": 7.0, "ts": 1.8e12})", SeenNotice{7, now}},
      {R"({"id": "7", "ts": 1800000000000})", std::nullopt},
      {R"({"id": 7})", std::nullopt},
      {R"([7])", std::nullopt},
      {"not json", std::nullopt},
      {R"({"id": 1e300, "ts": 0})", std::nullopt},
  };
  for (const auto& r : records) {
    preferences->setString(kNoticeSeenKey, r.stored);
    EXPECT_EQ(loadSeenNotice(preferences.get()), r.read) << r.stored;
  }
  preferences->remove(kNoticeSeenKey);
  EXPECT_EQ(loadSeenNotice(preferences.get()), std::nullopt);

  const SeenNotice seen{7, now};
  EXPECT_TRUE(isNoticeDue(std::nullopt, 7, now));
  EXPECT_TRUE(isNoticeDue(seen, 8, now));
  // Exactly 24 hours is still too early for the same notice; one millisecond more makes it due.
  EXPECT_FALSE(isNoticeDue(seen, 7, now.addSecs(24 * 3600)));
  EXPECT_TRUE(isNoticeDue(seen, 7, now.addMSecs(24 * 3600 * 1000 + 1)));

  // The run's seen id starts from the stored record only when nothing was seen yet.
  NoticeSeenState state(preferences.get());
  markNoticeSeen(preferences.get(), 5, now);
  state.adoptStored();
  EXPECT_EQ(state.seenId(), 5);
  std::vector<panel::Notice> list(2);
  list[0].id = 9;
  list[1].id = 5;
  // The list is newest first, so id 5 in second place changes nothing.
  EXPECT_FALSE(state.markSeenIfNewest(list, 5, now));
  EXPECT_TRUE(state.markSeenIfNewest(list, 9, now));
  markNoticeSeen(preferences.get(), 1, now);
  state.adoptStored();
  // The stored record now says 1, but this run has already seen 9 and keeps it.
  EXPECT_EQ(state.seenId(), 9);
}

}  // namespace
}  // namespace nerovik::account
