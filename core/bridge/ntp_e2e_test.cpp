// The real NerovikCore with an "ntp" section: the applied configuration starts the NTP service,
// which measures against chronyd, and the measurement reaches the application as a log event.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "bridge/test_client.h"
#include "support/chrony_server.h"
#include "support/temp_dir.h"

namespace tarsel::bridge {
namespace {

using nerovik::testing::ChronyServer;
using nerovik::testing::TempDir;
using testing::CoreClient;
using testing::Json;

bool IsLogStartingWith(const Json& line, const std::string& prefix) {
  return line["method"] == "message" && line["data"]["type"] == "log" &&
         line["data"]["data"]["Payload"].get<std::string>().rfind(prefix, 0) == 0;
}

TEST(NtpE2E, AnAppliedNtpSectionMeasuresAgainstChrony) {
  ChronyServer chrony;
  ASSERT_TRUE(chrony.Ready()) << chrony.Log();
  TempDir home("e2e-ntp-home");
  CoreClient core(NEROVIK_CORE_PATH);
  ASSERT_EQ(core.Call("startLog"), true);
  ASSERT_EQ(core.Call("initDrayl", Json{{"home-dir", home.Path()}}.dump()), true);
  const Json config = {
      {"mode", "direct"},
      {"log-level", "info"},
      {"ntp", {{"enable", true}, {"server", "127.0.0.1"}, {"port", chrony.Port()}}},
  };
  ASSERT_EQ(core.Call("setupConfig", Json{{"config", config}}.dump()), "");
  const Json measured =
      core.WaitFor([](const Json& line) { return IsLogStartingWith(line, "System clock is "); },
                   std::chrono::seconds(10));
  ASSERT_FALSE(measured.is_null()) << chrony.Log();
  const std::string text = measured["data"]["data"]["Payload"];
  EXPECT_TRUE(text.rfind("System clock is behind NTP time by ", 0) == 0 ||
              text.rfind("System clock is ahead of NTP time by ", 0) == 0)
      << text;
}

}  // namespace
}  // namespace tarsel::bridge
