/*
 * Runs the notice check against a real preferences file, with hooks that answer from plain fields
 * of a rig. One test goes through single checks by what is stored and what the fetch brings; the
 * other makes several checks in one run with changing notice, clock and account.
 */
#include "app/screens/account/popup_notice_check.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <stdexcept>

#include "app/screens/account/qstring_printer_for_tests.h"
#include "app/storage/preferences_file.h"

namespace nerovik::account {
namespace {

// The hooks finish at once, so the check completes without an event loop.
QCoro::Task<> popupCheckInto(PopupNoticeCheck& check, bool alive, std::optional<bool>& result) {
  std::function<bool()> pageAlive = [alive] { return alive; };
  result = co_await check.check(std::move(pageAlive));
}

// The order of the members matters: `seen` takes the preferences and `check` refers to `seen`, so
// each must be built after the one it uses and destroyed before it. The directory comes first so
// that it outlasts the file.
struct PopupRig {
  QTemporaryDir dir;
  std::unique_ptr<storage::PreferencesFile> preferences =
      storage::PreferencesFile::open(dir.path() + "/p.json");
  NoticeSeenState seen{preferences.get()};
  QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
  // 0: no notice; -1: the fetch fails.
  std::int64_t latestId = 9;
  QString email = QStringLiteral("a@x.test");
  std::vector<std::int64_t> shown;
  // The hooks read the fields through `this` at the time of each call, so a test can change them
  // between runs. For the same reason a rig must stay where it was built.
  PopupNoticeCheck check{seen,
                         {[this]() -> QCoro::Task<std::optional<panel::Notice>> {
                            // Thrown inside the coroutine, so it reaches the check at its
                            // `co_await`, as a failed fetch would.
                            if (latestId < 0) throw std::runtime_error("panel down");
                            if (latestId == 0) co_return std::nullopt;
                            panel::Notice notice;
                            notice.id = latestId;
                            co_return notice;
                          },
                          [this] { return email; }, [this] { return now; },
                          [this](const panel::Notice& notice) { shown.push_back(notice.id); }}};

  bool run(bool alive = true) {
    std::optional<bool> result;
    // A QCoro task starts running when it is called, and no hook suspends, so `result` is already
    // set on return. A hook that waited would fail the next line.
    auto task = popupCheckInto(check, alive, result);
    EXPECT_TRUE(result.has_value());
    return result.value_or(false);
  }
};

TEST(PopupNoticeCheckTest, ShowsADueNoticeAndMarksItSeen) {
  const struct {
    const char* name;
    std::optional<std::int64_t> storedId;
    int storedHoursAgo;
    std::int64_t latestId;
    bool alive;
    bool shown;
  } cases[] = {
      {"no record", std::nullopt, 0, 9, true, true},
      {"another notice seen just now", 8, 0, 9, true, true},
      {"this one seen 23 hours ago", 9, 23, 9, true, false},
      {"this one seen 25 hours ago", 9, 25, 9, true, true},
      {"no notice", std::nullopt, 0, 0, true, false},
      {"failed fetch", std::nullopt, 0, -1, true, false},
      {"Home gone meanwhile", std::nullopt, 0, 9, false, false},
  };
  for (const auto& c : cases) {
    PopupRig rig;
    rig.latestId = c.latestId;
    if (c.storedId) {
      // Written after `rig.seen` was built, so the check has to pick up the record itself.
      markNoticeSeen(rig.preferences.get(), *c.storedId, rig.now.addSecs(-c.storedHoursAgo * 3600));
    }
    // Kept so that the rows without a pop-up can show that the stored record was left as it was.
    const auto before = loadSeenNotice(rig.preferences.get());
    EXPECT_EQ(rig.run(c.alive), c.shown) << c.name;
    EXPECT_EQ(rig.shown.size(), c.shown ? 1u : 0u) << c.name;
    if (c.shown) {
      EXPECT_EQ(loadSeenNotice(rig.preferences.get()), (SeenNotice{c.latestId, rig.now})) << c.name;
      EXPECT_EQ(rig.seen.seenId(), c.latestId) << c.name;
    } else {
      EXPECT_EQ(loadSeenNotice(rig.preferences.get()), before) << c.name;
    }
  }
}

TEST(PopupNoticeCheckTest, OncePerAccountAndRun) {
  PopupRig rig;
  markNoticeSeen(rig.preferences.get(), 5, rig.now.addDays(-3));
  // The stored id becomes the run's seen id before anything is fetched.
  rig.latestId = 0;
  // With no notice the check ends early, yet the stored id has been adopted, and the account's
  // turn is not used up: the next run can still show notice 9.
  EXPECT_FALSE(rig.run());
  EXPECT_EQ(rig.seen.seenId(), 5);

  rig.latestId = 9;
  EXPECT_TRUE(rig.run());
  // Home again in the same run, the notice still due two days later: not again.
  rig.now = rig.now.addDays(2);
  EXPECT_FALSE(rig.run());
  // Another account signs in: its pop-up shows.
  rig.email = QStringLiteral("b@x.test");
  // The seen record is not kept by account: notice 9 is due here because it was last seen two days
  // ago.
  EXPECT_TRUE(rig.run());
  EXPECT_EQ(rig.shown, (std::vector<std::int64_t>{9, 9}));
}

}  // namespace
}  // namespace nerovik::account
