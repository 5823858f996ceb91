// The service's entry path: the "vpn" channel's answers, the quick start's calls to the service,
// and the link to the main execution context, on the real libdrayl.so where it is built.
#include "app/core/service_entry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/runtime/settle.h"

namespace nerovik::core {
namespace {

using records::Json;

// Stands in for the platform's side: it keeps what the service sends, and its stored handler lets
// a test make the calls that the platform would make.
class RecordingChannel final : public platform::vpnservice::VpnServiceChannel {
 public:
  void call(const std::string& method, const std::string& argument) override {
    calls.emplace_back(method, argument);
  }
  void setHandler(Handler handler) override { this->handler = std::move(handler); }

  Handler handler;
  std::vector<std::pair<std::string, std::string>> calls;
};

// A main context that sends each action it is given a port for and keeps what comes back.
class RecordingMainContext final : public platform::vpnservice::MainContextPort {
 public:
  // Locked because the library may call in from a thread of its own; `mu_` guards both `pushed_`
  // and `reply_`.
  void send(const std::string& message) override {
    std::lock_guard lock(mu_);
    pushed_.push_back(message);
  }
  void sendActionPort(ActionPort port) override { actionPort = std::move(port); }

  std::string ask(const std::string& action) {
    // Called without holding `mu_`, because a reply given inside this very call would lock it
    // again.
    actionPort(action, [this](const std::string& text) {
      std::lock_guard lock(mu_);
      reply_ = text;
      arrived_.notify_all();
    });
    std::unique_lock lock(mu_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [this] { return reply_.has_value(); });
    return reply_.value_or("<none>");
  }

  // Empty until the service entry has found this context's port and handed over the way to the
  // library.
  ActionPort actionPort;

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::string> pushed_;
  std::optional<std::string> reply_;
};

class ServiceEntryE2E : public ::testing::Test {
 protected:
  ServiceEntryE2E() : app_(argc_, argv_) {}

  ServiceEntryInputs inputs(CoreLibrary& library) {
    ServiceEntryInputs in;
    in.library = &library;
    in.channel = &channel_;
    in.enterServiceMode = [this] { steps_.push_back("service mode"); };
    in.loadSettings = [this] { steps_.push_back("settings"); };
    in.forceGc = [this] { steps_.push_back("gc"); };
    in.quickStartInputs = [this] {
      steps_.push_back("quick start inputs");
      // callVpnService is left unset because runServiceEntry fills it in. copyGeoAssets does need
      // a body, even an empty one: quickStart calls it unconditionally, and calling an empty
      // std::function throws.
      QuickStartInputs start;
      start.hasCurrentProfile = true;
      start.copyGeoAssets = [] {};
      start.buildSetupParams = [](records::DraylConfig) -> QCoro::Task<records::SetupParams> {
        co_return records::SetupParams{};
      };
      start.endProcess = [this] { steps_.push_back("end"); };
      return start;
    };
    // Reads `mainContext_` at the time of the call, so a test may set it after the fixture is
    // built. Left null, it means that no port is registered.
    in.lookupPort = [this](const std::string& name) {
      steps_.push_back("lookup " + name);
      return mainContext_;
    };
    return in;
  }

  void run(std::vector<std::string> arguments, ServiceEntryInputs in) {
    bool done = false;
    // The arguments and inputs move into the coroutine's own frame, but `done` points at a local
    // of run(), which therefore has to wait for the end.
    [](std::vector<std::string> arguments, ServiceEntryInputs in, bool* done) -> QCoro::Task<> {
      co_await runServiceEntry(std::move(arguments), std::move(in));
      *done = true;
    }(std::move(arguments), std::move(in), &done);
    ASSERT_TRUE(runtime::runUntil([&] { return done; }, 30'000));
  }

  // Declared before `app_`, which keeps references to them for its whole life.
  int argc_ = 1;
  char name_[8] = "service";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  RecordingChannel channel_;
  std::shared_ptr<RecordingMainContext> mainContext_;
  std::vector<std::string> steps_;
};

TEST_F(ServiceEntryE2E, WithoutAMainContextPortTheServiceOnlyAnswersItsChannel) {
  CoreLibrary missing("/nonexistent/libdrayl.so");
  // Without "quick" the entry looks up the port, gets null and ends there. The handler is already
  // set by then, so the checks below can use it.
  run({}, inputs(missing));
  EXPECT_EQ(steps_,
            (std::vector<std::string>{"service mode", "settings", "lookup NerovikMainIsolate"}));
  ASSERT_TRUE(channel_.handler);
  EXPECT_EQ(channel_.handler("status", "null"), "false");
  EXPECT_EQ(channel_.handler("gc", "null"), "null");
  EXPECT_EQ(steps_.back(), "gc");
  // The answer is JSON text inside a JSON string, so it takes two parses: the first gives the
  // string, the second the object with the title.
  const Json foreground = Json::parse(channel_.handler("getStartForegroundParams", "null"));
  EXPECT_EQ(Json::parse(foreground.get<std::string>()).at("title"), "");
  // A malformed argument is no argument: the call is still answered.
  EXPECT_EQ(channel_.handler("dnsChanged", "{not json"), "null");
  // Answers go back as the handler's return value and never through call().
  EXPECT_TRUE(channel_.calls.empty());
}

TEST_F(ServiceEntryE2E, AQuickStartThatFailsStopsTheServiceOnTheChannelAndEndsTheProcess) {
  CoreLibrary missing("/nonexistent/libdrayl.so");
  // "quick" counts at any position, and the unknown argument before it is ignored.
  run({"--foreground", "quick"}, inputs(missing));
  // The settings are loaded before the quick start inputs are made, and no port lookup takes place
  // on this path.
  EXPECT_EQ(steps_,
            (std::vector<std::string>{"service mode", "settings", "quick start inputs", "end"}));
  ASSERT_EQ(channel_.calls.size(), 1u);
  // quickStart passes a null argument with "stop", which reaches the channel as the text "null".
  EXPECT_EQ(channel_.calls[0], (std::pair<std::string, std::string>{"stop", "null"}));
}

#ifdef NEROVIK_DRAYL_PATH
TEST_F(ServiceEntryE2E, ARegisteredMainContextSendsItsActionsToTheLibrary) {
  CoreLibrary library(NEROVIK_DRAYL_PATH);
  ASSERT_TRUE(library.isOpen()) << library.error();
  // Has to be set before run(), where the one lookup is made.
  mainContext_ = std::make_shared<RecordingMainContext>();
  run({}, inputs(library));
  ASSERT_TRUE(mainContext_->actionPort);
  // The reply carries the id of its request, which shows that the action went to the library and
  // back.
  EXPECT_EQ(Json::parse(mainContext_->ask(R"({"id":"m1","method":"getIsInit"})")).at("id"), "m1");
}
#endif

}  // namespace
}  // namespace nerovik::core
