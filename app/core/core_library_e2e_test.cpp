// CoreLibrary against the real libdrayl.so.
#include "app/core/core_library.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace nerovik::core {
namespace {

using nlohmann::json;

// The one text a reply port is called with.
class Answer {
 public:
  // The port captures this object, so the Answer must outlive the reply.
  CoreLibrary::Port port() {
    return [this](const std::string& text) {
      std::lock_guard lock(mu_);
      text_ = text;
      arrived_.notify_all();
    };
  }
  std::string wait() {
    std::unique_lock lock(mu_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [this] { return text_.has_value(); });
    return text_.value_or("<none>");
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::optional<std::string> text_;
};

TEST(CoreLibrary, AMissingLibraryStaysClosedAndAnswersNothing) {
  CoreLibrary library("/nonexistent/libdrayl.so");
  EXPECT_FALSE(library.isOpen());
  EXPECT_NE(library.error().find("/nonexistent/libdrayl.so"), std::string::npos) << library.error();
  EXPECT_EQ(library.getTraffic(), "");
  EXPECT_EQ(library.getCurrentProfileName(), "");
  // The reply is dropped, not called with an empty text; the callback fails the test if it ever
  // runs.
  library.invokeAction(R"({"id":"a","method":"getIsInit"})",
                       [](const std::string&) { ADD_FAILURE() << "no library, no reply"; });
}

#ifdef NEROVIK_DRAYL_PATH
TEST(CoreLibrary, BindsTheLibraryAndCarriesRepliesTextsAndState) {
  CoreLibrary library(NEROVIK_DRAYL_PATH);
  ASSERT_TRUE(library.isOpen()) << library.error();

  Answer isInit;
  library.invokeAction(R"({"id":"i1","method":"getIsInit"})", isInit.port());
  // Both sides are parsed, so key order and spacing don't matter.
  EXPECT_EQ(json::parse(isInit.wait()), json::parse(R"({"id":"i1","method":"getIsInit",
            "data":false,"code":0,"Port":0})"));

  Answer started;
  library.quickStart("not init params", "{}", "{}", started.port());
  // This reply is plain text and not a JSON envelope, so it is compared as it stands.
  EXPECT_EQ(started.wait(), "invalid init params");

  Answer state;
  library.invokeAction(
      json{{"id", "s1"}, {"method", "setState"}, {"data", R"({"current-profile-name":"Work"})"}}
          .dump(),
      state.port());
  EXPECT_EQ(json::parse(state.wait()).at("data"), true);
  EXPECT_EQ(library.getCurrentProfileName(), "Work");
  EXPECT_EQ(library.getAndroidVpnOptions(), "{}");
  EXPECT_EQ(json::parse(library.getTraffic()), json::parse(R"({"down":0,"up":0})"));
}
#endif

}  // namespace
}  // namespace nerovik::core
