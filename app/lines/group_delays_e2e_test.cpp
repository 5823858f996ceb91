// The group delay test over the real core link against the scripted stand-in for the core:
// fifty lines with Chinese and English names, notices, an automatic group and built-ins, each
// line answered after a delay of its own, while the stand-in counts the tests waiting at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "app/core/core_api.h"
#include "app/core/core_client.h"
#include "app/lines/delay_probe.h"
#include "app/lines/group_delays.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/storage/blob_store.h"
#include "app/storage/fake_delay_state.h"
#include "app/storage/preferences_store.h"
#include "support/temp_dir.h"

namespace nerovik::lines {
namespace {

using Json = nlohmann::json;
using runtime::Millis;

QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done) {
  co_await std::move(task);
  *done = true;
}

QCoro::Task<> stopCore(core::CoreClient* client) {
  auto stopping = client->stop();
  co_await std::move(stopping);
}

// The core's answer to one delay test: a Delay record as JSON text.
Json delayAnswer(const std::string& name, std::int64_t value, int afterMs) {
  return {{"delay_ms", afterMs},
          {"data", Json{{"name", name}, {"url", "http://group/204"}, {"value", value}}.dump()}};
}

TEST(GroupDelaysE2E, FiftyLinesNeverMoreThanTwelveTestsAtTheCoreAndSlowOnesTriedAgain) {
  int argc = 1;
  char program[] = "e2e";
  char* argv[] = {program, nullptr};
  QCoreApplication app(argc, argv);
  // Time-outs and the cache's delayed write wait on this clock; the core answers in real time.
  runtime::ManualClock clock;
  nerovik::testing::TempDir dir("nv-group-delays");

  records::Group group;
  group.name = "Proxy";
  group.testUrl = "http://group/204";
  group.all = {{"剩余流量：120 GB", "Trojan", std::nullopt},
               {"套餐到期：2027-01-01", "Trojan", std::nullopt},
               {"Auto", "URLTest", "香港 01"},
               {"DIRECT", "Direct", std::nullopt}};
  const char* places[] = {"香港", "Japan", "美国", "Singapore", "台湾"};
  Json byProxy = Json::object();
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string name = std::string(places[i % 5]) + " " + (i < 9 ? "0" : "") +
                             std::to_string(i + 1) + (i % 7 == 0 ? " 1.5x" : "");
    names.push_back(name);
    group.all.push_back({name, "Trojan", std::nullopt});
    // Uneven answer times, so the twelve places free up in turns.
    byProxy[name] = Json::array({delayAnswer(name, 80 + i, 20 + (i % 6) * 15)});
  }
  // First answer, second answer: no answer first (the second wins), slow then slower (the first
  // stays), slow then fast, no answer twice.
  byProxy[names[0]] = {delayAnswer(names[0], -1, 20), delayAnswer(names[0], 200, 20)};
  byProxy[names[1]] = {delayAnswer(names[1], 1600, 20), delayAnswer(names[1], 1700, 20)};
  byProxy[names[2]] = {delayAnswer(names[2], 1600, 20), delayAnswer(names[2], 900, 20)};
  byProxy[names[3]] = {delayAnswer(names[3], -1, 20), delayAnswer(names[3], -1, 20)};
  const Json script{{"data_record", dir.File("data.txt")},
                    {"in_flight_record", dir.File("in_flight.txt")},
                    {"by_proxy", {{"asyncTestDelay", byProxy}}}};
  std::ofstream(dir.File("script.json")) << script.dump();
  qputenv("NEROVIK_FAKE_CORE_SCRIPT", dir.File("script.json").c_str());

  core::CoreClient::Options options;
  options.coreExecutable = QString::fromUtf8(FAKE_CORE_PATH);
  core::CoreClient client(std::move(options));
  core::CoreApi api(client);
  CoreDelayTestApi tests(api);
  ASSERT_TRUE(runtime::runUntil([&] { return client.isConnected(); }, 10'000));

  QTemporaryDir home;
  storage::PreferencesStore preferences{home.path()};
  storage::BlobStore store{home.path(), preferences};
  storage::testing::FakeDelayState state;
  state.profileId = "profile-1";
  storage::DelayCache cache{store, state};
  auto done = std::make_shared<bool>(false);
  markDone(testGroupDelays(group, {{group}, {}, "http://settings/204", &tests, &state, &cache}),
           done);
  ASSERT_TRUE(runtime::runUntil([&] { return *done; }, 30'000));

  EXPECT_EQ(std::stoi(dir.Read("in_flight.txt")), 12);
  std::map<std::string, int> requests;
  std::istringstream in(dir.Read("data.txt"));
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    if (line.substr(0, tab) != "asyncTestDelay") continue;
    const Json data = Json::parse(Json::parse(line.substr(tab + 1)).get<std::string>());
    EXPECT_EQ(data["test-url"], "http://group/204");
    ++requests[data["proxy-name"].get<std::string>()];
  }
  EXPECT_EQ(requests.size(), 50u);  // notices, the automatic group and DIRECT untested
  const std::map<std::string, std::int64_t> kept{
      {names[0], 200}, {names[1], 1600}, {names[2], 900}, {names[3], -1}, {names[4], 84}};
  for (const auto& [name, value] : kept) {
    EXPECT_EQ(state.delays["http://group/204"][name], value) << name;
    EXPECT_EQ(requests[name], name == names[4] ? 1 : 2) << name;
  }
  for (std::size_t i = 4; i < names.size(); ++i)
    EXPECT_EQ(requests[names[i]], 1) << names[i];

  clock.advance(Millis(1000));  // the cache's delayed write
  auto stopped = std::make_shared<bool>(false);
  markDone(stopCore(&client), stopped);
  EXPECT_TRUE(runtime::runUntil([&] {
    clock.advance(Millis(100));  // the stop's waits
    return *stopped;
  }));
  qunsetenv("NEROVIK_FAKE_CORE_SCRIPT");
}

}  // namespace
}  // namespace nerovik::lines
