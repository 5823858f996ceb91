#include "app/desktop/renew_reminder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "app/records/core_reports.h"
#include "app/shell/app_log.h"
#include "app/storage/preferences_file.h"
#include "platform/notifications/fake_notifier.h"

namespace nerovik::desktop {
namespace {

using Kind = PlanWarning::Kind;

PlanWarning warning(Kind kind, std::string key, std::vector<std::string> supersedes = {}) {
  return PlanWarning{kind, "Plan " + key, "Renew soon", std::move(key), std::move(supersedes)};
}

std::vector<std::string> titles(const ::platform::notifications::FakeNotifier& notifier) {
  std::vector<std::string> out;
  for (const auto& shown : notifier.shown)
    out.push_back(shown.title);
  return out;
}

struct ReminderRig {
  QTemporaryDir dir;
  std::unique_ptr<storage::PreferencesFile> preferences =
      storage::PreferencesFile::open(dir.path() + "/shared_preferences.json");
  ::platform::notifications::FakeNotifier notifier;
  RenewReminder reminder{notifier, preferences.get()};
};

TEST(RenewReminderTest, EachWarningIsAnnouncedOnceAndSupersedesMilderOnes) {
  ReminderRig rig;
  // Straight into the last day: announced once as such; the three-day warning never follows.
  rig.reminder.remind({warning(Kind::expire1d, "u1:2026-12:1d", {"u1:2026-12:3d"}),
                       warning(Kind::expired, "u1:2026-12:expired")});
  rig.reminder.remind({warning(Kind::expire1d, "u1:2026-12:1d")});
  rig.reminder.remind({warning(Kind::expire3d, "u1:2026-12:3d")});
  rig.reminder.remind({warning(Kind::trafficOut, "u1:2026-12:out")});
  EXPECT_EQ(titles(rig.notifier), (std::vector<std::string>{"Nerovik · Plan u1:2026-12:1d"}));

  // Remembered across runs.
  RenewReminder later(rig.notifier, rig.preferences.get());
  later.remind({warning(Kind::expire1d, "u1:2026-12:1d"), warning(Kind::traffic80, "u1:t80")});
  EXPECT_EQ(titles(rig.notifier),
            (std::vector<std::string>{"Nerovik · Plan u1:2026-12:1d", "Nerovik · Plan u1:t80"}));
}

TEST(RenewReminderTest, KeepsTheNewestSixtyKeys) {
  ReminderRig rig;
  for (int i = 0; i < 65; ++i)
    rig.reminder.remind({warning(Kind::traffic95, "k" + std::to_string(i))});
  EXPECT_EQ(rig.notifier.shown.size(), 65u);
  rig.reminder.remind({warning(Kind::traffic95, "k0")});  // dropped from the list: again
  rig.reminder.remind({warning(Kind::traffic95, "k64")});
  EXPECT_EQ(rig.notifier.shown.size(), 66u);
  const auto stored = rig.preferences->getString(RenewReminder::kNotifiedKey).value_or("");
  EXPECT_EQ(stored.find("\"k5\""), std::string::npos);
  EXPECT_NE(stored.find("\"k6\""), std::string::npos);
}

TEST(RenewReminderTest, AFailedNotificationIsLogged) {
  std::vector<std::string> lines;
  shell::AppLog::setEntrySink(
      [&lines](const records::Log& entry) { lines.push_back(entry.payload); });
  ::platform::notifications::FakeNotifier notifier;
  notifier.fail_with = "no notification service";
  showDesktopNotification(notifier, "Title \"$x\" <b>", "body");
  shell::AppLog::setEntrySink({});
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].title, "Nerovik · Title \"$x\" <b>");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("system notification failed: no notification service"),
            std::string::npos);
}

}  // namespace
}  // namespace nerovik::desktop
