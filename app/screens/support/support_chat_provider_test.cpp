// Which controller the chat has for the configuration and the sign-in state, and how long a
// closed panel lives, on a manual clock.
#include "app/screens/support/support_chat_provider.h"

#include <gtest/gtest.h>

#include "app/runtime/manual_clock.h"
#include "app/screens/support/chat_test_support.h"

namespace nerovik::support {
namespace {

using records::AuthStatus;

// The rows share one provider and run in order, so newOne compares a row with the one before it.
// Signing in replaces the guest's controller although base and token stay the same.
TEST(SupportChatProviderTest, BuildsAControllerPerConfigurationAndUser) {
  testing::QtApp qt;
  runtime::ManualClock clock;
  testing::ChatHome home;
  // Storage is made on demand per token and user over the stores in home; the lambda holds home by
  // reference, so home is declared before the provider and outlives it.
  SupportChatProvider provider(
      [&](const QString& token, const QString& user) {
        return ChatStorage(home.credentials, home.preferences, home.blobs, token, user);
      },
      SupportChatSetup{});
  const QString base = QStringLiteral("https://chat.test");
  struct Case {
    const char* what;
    SupportChatProvider::Inputs inputs;
    bool built;
    bool newOne;
  };
  const Case cases[] = {
      {"sign-in unknown", {base, "t", AuthStatus::unknown, ""}, false, false},
      {"guest", {base, "t", AuthStatus::loggedOut, ""}, true, true},
      {"same again", {base, "t", AuthStatus::loggedOut, ""}, true, false},
      {"signed in", {base, "t", AuthStatus::loggedIn, " Ann@X.test "}, true, true},
      {"no token", {base, "", AuthStatus::loggedIn, "ann@x.test"}, false, false},
      {"clear-text base", {"http://chat.test", "t", AuthStatus::loggedIn, "a"}, false, false},
  };
  std::shared_ptr<SupportChatController> previous;
  for (const auto& c : cases) {
    provider.update(c.inputs);
    const auto& now = provider.controller();
    EXPECT_EQ(now != nullptr, c.built) << c.what;
    // Rows without a controller skip this check, so newOne says nothing there.
    if (now) {
      EXPECT_EQ(now != previous, c.newOne) << c.what;
    }
    // The test's own shared_ptr keeps the replaced controller alive, so it can still be asked
    // whether it was disposed of.
    if (previous && previous != now) {
      EXPECT_TRUE(previous->disposed()) << c.what;
    }
    previous = now;
  }
  provider.update({base, "t", AuthStatus::loggedIn, " Ann@X.test "});
  ASSERT_TRUE(provider.controller());
  // The user's keys: the e-mail trimmed and lower-cased.
  provider.controller()->handleCableEvent(QStringLiteral("message.created"),
                                          nlohmann::json{{"id", 1}, {"message_type", 1}});
  clock.advance(runtime::Millis(600));
  EXPECT_TRUE(home.blobs.read("support_cw.t.ann@x.test.cache"));
}

TEST(SupportOverlayStateTest, ClosedPanelIsDiscardedAfter120Seconds) {
  runtime::ManualClock clock;
  int changes = 0;
  SupportOverlayState overlay([&] { ++changes; });
  // Nothing has been opened yet, so closing starts no timer.
  overlay.update(false, true, {});
  EXPECT_FALSE(overlay.openedOnce());
  EXPECT_EQ(clock.pendingTimers(), 0);

  overlay.update(true, false, {});  // not configured: never open
  EXPECT_FALSE(overlay.open());

  overlay.update(true, true, {});
  EXPECT_TRUE(overlay.open());
  overlay.update(false, true, {});
  clock.advance(runtime::Millis(100'000));
  overlay.update(true, true, {});  // reopened in time: the same panel
  overlay.update(false, true, {});
  // The second close starts a full 120 s of its own: this is 219,999 ms after the first close but
  // only 119,999 after the second.
  clock.advance(runtime::Millis(119'999));
  EXPECT_TRUE(overlay.openedOnce());
  clock.advance(runtime::Millis(1));
  EXPECT_FALSE(overlay.openedOnce());
  // Of everything so far, only the discard has called back; opening and closing through update has
  // not.
  EXPECT_EQ(changes, 1);

  overlay.update(true, true, {});
  const int key = overlay.panelKey();
  // A change of user under an open panel raises the key by one.
  overlay.update(true, true, QStringLiteral("ann@x.test"));
  EXPECT_EQ(overlay.panelKey(), key + 1);
}

}  // namespace
}  // namespace nerovik::support
