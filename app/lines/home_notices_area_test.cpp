// Home's notices area: when the announcement bar shows (closing hides that text for the run
// only), and when the newest notice's strip does.
#include "app/lines/home_notices_area.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace nerovik::lines {
namespace {

TEST(HomeNoticesAreaTest, AnnouncementBarShowsATrimmedTextUntilThatTextIsClosed) {
  HomeNoticesArea area({});
  EXPECT_FALSE(area.barShown());  // no configuration yet
  for (const char* blank : {"", "   ", "\n\t "}) {
    area.setAnnouncement(QString::fromUtf8(blank));
    EXPECT_FALSE(area.barShown()) << '"' << blank << '"';
  }
  area.setAnnouncement(QStringLiteral("  维护通知：今晚 23:00 升级\n"));
  EXPECT_TRUE(area.barShown());
  EXPECT_EQ(area.announcement(), QStringLiteral("维护通知：今晚 23:00 升级"));

  area.closeBar();
  EXPECT_FALSE(area.barShown());
  // The same text again (also with other blanks around it, as a new fetch may send) stays closed.
  area.setAnnouncement(QStringLiteral("维护通知：今晚 23:00 升级 "));
  EXPECT_FALSE(area.barShown());
  // A changed text shows; the closed one stays closed when it comes back.
  area.setAnnouncement(QStringLiteral("新套餐上线"));
  EXPECT_TRUE(area.barShown());
  area.setAnnouncement(QStringLiteral("维护通知：今晚 23:00 升级"));
  EXPECT_FALSE(area.barShown());

  // A new run (a new area) shows the closed text again: nothing is stored.
  HomeNoticesArea restarted({});
  restarted.setAnnouncement(QStringLiteral("维护通知：今晚 23:00 升级"));
  EXPECT_TRUE(restarted.barShown());
}

TEST(HomeNoticesAreaTest, ClosingWithoutABarChangesNothing) {
  HomeNoticesArea area({});
  area.closeBar();  // nothing shown: "" must not be remembered as closed
  area.setAnnouncement(QStringLiteral("公告"));
  EXPECT_TRUE(area.barShown());
}

TEST(HomeNoticesAreaTest, StripShowsOnlyALoadedNotice) {
  const struct {
    const char* name;
    bool loading, failed;
    std::optional<QString> title;
    bool shown;
  } cases[] = {
      {"loading", true, false, std::nullopt, false},
      {"reloading with the old notice", true, false, QStringLiteral("旧公告"), false},
      {"failed", false, true, std::nullopt, false},
      {"failed with the old notice", false, true, QStringLiteral("旧公告"), false},
      {"no notice", false, false, std::nullopt, false},
      {"a notice", false, false, QStringLiteral("五一活动"), true},
  };
  for (const auto& c : cases) {
    HomeNoticesArea area({});
    area.setLatestNotice(false, false, QStringLiteral("先前的公告"));  // shown before the change
    area.setLatestNotice(c.loading, c.failed, c.title);
    EXPECT_EQ(area.stripShown(), c.shown) << c.name;
    EXPECT_EQ(area.noticeTitle(), c.shown ? *c.title : QString()) << c.name;
  }
}

TEST(HomeNoticesAreaTest, ChangesAreSignalledOnceAndTheTapOpensTheNotices) {
  int opened = 0;
  HomeNoticesArea area([&] { ++opened; });
  QSignalSpy changes(&area, &HomeNoticesArea::changed);
  area.setAnnouncement(QStringLiteral("a"));
  area.setAnnouncement(QStringLiteral(" a "));
  area.setLatestNotice(false, false, QStringLiteral("t"));
  area.setLatestNotice(false, false, QStringLiteral("t"));
  area.closeBar();
  area.closeBar();
  EXPECT_EQ(changes.count(), 3);
  area.openNotices();
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace nerovik::lines
