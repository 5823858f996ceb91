// One delay measurement through the core link to the scripted stand-in for the core: what the
// core answers, or its silence, becomes the delay the lines and the Me page show.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/core/core_api.h"
#include "app/core/core_client.h"
#include "app/lines/delay_probe.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "support/temp_dir.h"

namespace nerovik::lines {
namespace {

using nlohmann::json;

QCoro::Task<void> measure(DelayTestApi* api, std::optional<std::int64_t>* out) {
  auto probe = probeDelay(*api, "Line A", "http://t/204");
  *out = co_await std::move(probe);
}

TEST(DelayProbeE2E, TheCoresAnswerOrSilenceBecomesTheDelay) {
  int argc = 1;
  char name[] = "e2e";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  runtime::ManualClock clock;
  nerovik::testing::TempDir dir("nv-delay-probe");
  const auto answer = [](const char* value) {
    return json::array({{{"data", std::string(R"({"name":"Line A","url":"http://t/204","value":)") +
                                      value + "}"}}});
  };
  const struct {
    const char* name;
    json sends;  // the core's replies to the request; none: it never answers
    std::int64_t delay;
  } cases[] = {
      {"measured", answer("87"), 87},
      {"no value", answer("0"), -1},
      {"core's own time-out", answer("-1"), -1},
      {"no answer within the link's time-out", json::array(), -1},
      {"not JSON", json::array({{{"data", "not json"}}}), -2},
      {"no name: not a delay record",
       json::array({{{"data", R"({"url":"http://t/204","value":5})"}}}), -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string record = dir.File(std::string("record-") + c.name);
    std::ofstream(dir.File("script.json"))
        << json{{"record", record}, {"methods", {{"asyncTestDelay", c.sends}}}}.dump();
    qputenv("NEROVIK_FAKE_CORE_SCRIPT", dir.File("script.json").c_str());
    core::CoreClient::Options options;
    options.coreExecutable = QString::fromUtf8(FAKE_CORE_PATH);
    core::CoreClient client(std::move(options));
    core::CoreApi api(client);
    CoreDelayTestApi delays(api);
    std::optional<std::int64_t> delay;
    measure(&delays, &delay);
    // The request reached the core; a silent core is waited for only as long as the link allows.
    ASSERT_TRUE(runtime::runUntil([&] {
      std::ifstream in(record);
      const std::string seen((std::istreambuf_iterator<char>(in)), {});
      return seen.find("asyncTestDelay") != std::string::npos;
    }));
    ASSERT_TRUE(runtime::runUntil([&] { return delay.has_value() || c.sends.empty(); }));
    if (c.sends.empty()) {
      runtime::settleEventLoop();
      EXPECT_FALSE(delay.has_value()) << "gave up before the time-out";
      clock.advance(core::CoreApi::kDelayTimeout);
      ASSERT_TRUE(runtime::runUntil([&] { return delay.has_value(); }));
    }
    EXPECT_EQ(*delay, c.delay);
  }
  qunsetenv("NEROVIK_FAKE_CORE_SCRIPT");
}

}  // namespace
}  // namespace nerovik::lines
