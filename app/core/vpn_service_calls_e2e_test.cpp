// The "vpn" channel's answers, read from the real libdrayl.so.
#include "app/core/vpn_service_calls.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace nerovik::core {
namespace {

using records::Json;

#ifdef NEROVIK_DRAYL_PATH
// Sets the library's state the way the application does, and waits for the reply.
void SetState(CoreLibrary& library, const Json& state) {
  std::mutex mu;
  std::condition_variable arrived;
  bool done = false;
  // The state travels as JSON text inside the JSON request, hence the inner `dump`.
  library.invokeAction(Json{{"id", "s"}, {"method", "setState"}, {"data", state.dump()}}.dump(),
                       [&](const std::string&) {
                         // The flag is set under the mutex that the waiting side holds while it
                         // checks it, so the wake-up cannot fall between that check and the wait.
                         std::lock_guard lock(mu);
                         done = true;
                         arrived.notify_all();
                       });
  std::unique_lock lock(mu);
  // The predicate also covers a reply that came before the wait began, when the notification had
  // nobody to wake.
  arrived.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
}

// The profile name is set first, because the expected notification title is read back from the
// library.
TEST(VpnServiceCalls, EachCallGetsItsAnswer) {
  CoreLibrary library(NEROVIK_DRAYL_PATH);
  ASSERT_TRUE(library.isOpen()) << library.error();
  SetState(library, Json{{"current-profile-name", "Home line"}});
  int collections = 0;
  const auto forceGc = [&] { ++collections; };

  struct Case {
    const char* method;
    Json argument;
    Json answer;
  };
  for (const Case& c : {
           // The answer is JSON text, not an object, so the comparison is character by character
           // and depends on the order of the keys.
           Case{"getStartForegroundParams", nullptr,
                Json{{"title", "Home line"}, {"content", "0B↑ 0B↓"}}.dump()},
           Case{"status", nullptr, false},
           Case{"gc", nullptr, nullptr},
           Case{"dnsChanged", "192.0.2.53", nullptr},
           Case{"dnsChanged", 7, nullptr},
           Case{"noSuchCall", nullptr, nullptr},
       }) {
    EXPECT_EQ(answerVpnServiceCall(library, c.method, c.argument, forceGc), c.answer) << c.method;
  }
  // One row of the table is "gc", so a count of 1 also shows that no other method runs the
  // callback.
  EXPECT_EQ(collections, 1);
}
#endif

// Without the library the notification still gets its fields, empty and zero.
TEST(VpnServiceCalls, WithoutTheLibraryTheNotificationShowsNothingYet) {
  // The object stays usable after a failed load, and the expected text shows its calls ending in
  // an empty name and zero rates.
  CoreLibrary missing("/nonexistent/libdrayl.so");
  EXPECT_EQ(answerVpnServiceCall(missing, "getStartForegroundParams", nullptr, [] {}),
            Json(Json{{"title", ""}, {"content", "0B↑ 0B↓"}}.dump()));
}

}  // namespace
}  // namespace nerovik::core
