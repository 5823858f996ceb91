// The service's quick start against the real libdrayl.so, one start per process.
#include "app/core/quick_start.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <vector>

#include "app/runtime/settle.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace nerovik::core {
namespace {

using records::Json;

// What the quick start did around the library.
struct Seen {
  int geoCopies = 0;
  std::vector<std::pair<std::string, Json>> vpnCalls;
  // Set by endProcess alone, whereas `finished` is set whenever quickStart returns, after a
  // failure too.
  bool ended = false;
  bool finished = false;
};

class QuickStartE2E : public ::testing::Test {
 protected:
  QuickStartE2E() : app_(argc_, argv_) {}

  // Runs the quick start with `config` as the current profile's configuration (none: no
  // current profile) on `library`.
  Seen run(CoreLibrary& library, std::optional<Json> config) {
    // Shared with the callbacks and the coroutine, which may still hold it if the wait below gives
    // up and run() returns first.
    auto seen = std::make_shared<Seen>();
    QuickStartInputs inputs;
    inputs.initParams.homeDir = home_.Path();
    inputs.initParams.version = 34;
    // Turned on here so that the check in buildSetupParams can tell that quickStart really turned
    // it off.
    inputs.settings.tun.enable = true;
    inputs.hasCurrentProfile = config.has_value();
    inputs.state.currentProfileName = "Home line";
    inputs.copyGeoAssets = [seen] { ++seen->geoCopies; };
    inputs.buildSetupParams = [config](records::DraylConfig settings) {
      // The inner lambda is the coroutine and captures nothing. Its captures would live in a
      // temporary that is gone after this statement, while parameters are kept in the coroutine
      // frame.
      return [](records::DraylConfig settings, Json config) -> QCoro::Task<records::SetupParams> {
        EXPECT_FALSE(settings.tun.enable) << "the quick start turns TUN off";
        records::SetupParams params;
        params.config = std::move(config);
        co_return params;
      }(std::move(settings), config.value_or(Json::object()));
    };
    inputs.callVpnService = [seen](const std::string& method, const Json& argument) {
      seen->vpnCalls.emplace_back(method, argument);
    };
    inputs.endProcess = [seen] { seen->ended = true; };
    // Takes everything as parameters for the same reason. `library` is a reference, so the test's
    // object has to outlive the run.
    [](CoreLibrary& library, QuickStartInputs inputs, std::shared_ptr<Seen> seen) -> QCoro::Task<> {
      co_await quickStart(library, std::move(inputs));
      seen->finished = true;
    }(library, std::move(inputs), seen);
    // The library's answer is awaited on a worker, so the event loop has to turn here for
    // quickStart to resume.
    EXPECT_TRUE(runtime::runUntil([&] { return seen->finished; }, 30'000));
    return *seen;
  }

  // QCoreApplication keeps references to argc and argv, so these members are declared before
  // `app_` and destroyed after it.
  int argc_ = 1;
  char name_[6] = "quick";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  testing::TempDir home_{"nv-quick"};
};

TEST_F(QuickStartE2E, WithoutACurrentProfileOnlyTheGeodataIsCopied) {
  // A path that cannot be opened does no harm here: without a current profile quickStart returns
  // before it looks at the library.
  CoreLibrary missing("/nonexistent/libdrayl.so");
  const Seen seen = run(missing, std::nullopt);
  EXPECT_EQ(seen.geoCopies, 1);
  EXPECT_TRUE(seen.vpnCalls.empty());
  EXPECT_FALSE(seen.ended);
}

TEST_F(QuickStartE2E, ALibraryThatDidNotOpenStopsTheServiceAndEndsTheProcess) {
  CoreLibrary missing("/nonexistent/libdrayl.so");
  // The setup parameters are still built; the worker then returns library.error() as the answer,
  // and a non-empty answer means failure.
  const Seen seen = run(missing, Json::object());
  ASSERT_EQ(seen.vpnCalls.size(), 1u);
  EXPECT_EQ(seen.vpnCalls[0].first, "stop");
  EXPECT_TRUE(seen.ended);
}

#ifdef NEROVIK_DRAYL_PATH
TEST_F(QuickStartE2E, AProfileThatAppliesStartsTheServiceThenTheListeners) {
  CoreLibrary library(NEROVIK_DRAYL_PATH);
  ASSERT_TRUE(library.isOpen()) << library.error();
  const uint16_t port = testing::FreePort();
  const Seen seen = run(library, Json{{"mixed-port", port}, {"rule", {"MATCH,DIRECT"}}});
  ASSERT_EQ(seen.vpnCalls.size(), 1u);
  EXPECT_EQ(seen.vpnCalls[0].first, "start");
  // The options travel under a "data" key, and asking the library again has to give the same ones.
  EXPECT_EQ(seen.vpnCalls[0].second, Json({{"data", library.getAndroidVpnOptions()}}));
  EXPECT_FALSE(seen.ended);
  // startListener() is the last step, after "start" has been sent, so the port is awaited and not
  // checked just once.
  EXPECT_TRUE(testing::WaitTcpListening(port));
  EXPECT_EQ(library.getCurrentProfileName(), "Home line");
}

TEST_F(QuickStartE2E, AProfileThatFailsStopsTheServiceAndEndsTheProcess) {
  CoreLibrary library(NEROVIK_DRAYL_PATH);
  ASSERT_TRUE(library.isOpen()) << library.error();
  // This library does open, so the failure comes through its answer callback and not from error().
  // It takes the same way out: one "stop" and no "start".
  const Seen seen =
      run(library, Json{{"proxies", Json::array({Json{{"name", "p1"}, {"type", "bad"}}})}});
  ASSERT_EQ(seen.vpnCalls.size(), 1u);
  EXPECT_EQ(seen.vpnCalls[0].first, "stop");
  EXPECT_TRUE(seen.ended);
}
#endif

}  // namespace
}  // namespace nerovik::core
