// Every method the app sends, sent by the app's own requests to the real NerovikCore: each
// is answered (no time-out, no default) in the shape the app reads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <optional>

#include "app/core/core_api.h"
#include "app/core/core_client.h"
#include "app/core/groups.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace nerovik::core {
namespace {

using records::Json;

// The task is taken by value, so it lives in this coroutine's frame for as long as the wait lasts.
// The slot is shared for the same reason: it stays valid here even after the caller has given up
// and thrown.
template <class T>
QCoro::Task<> storeAnswer(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  // The slot is filled only once the task has finished, so has_value() doubles as the completion
  // flag. A task that throws leaves it empty and shows up as the ten-second error.
  T value = co_await std::move(task);
  *out = std::move(value);
}

// Runs `task` on Qt's event loop (real time, ten seconds at most) and returns what it gave.
template <class T>
T await(QCoro::Task<T> task) {
  auto slot = std::make_shared<std::optional<T>>();
  storeAnswer<T>(std::move(task), slot);
  runtime::runUntil([&] { return slot->has_value(); }, 10'000);
  if (!slot->has_value()) throw std::runtime_error("no answer within ten seconds");
  return std::move(**slot);
}

TEST(CoreContractE2E, RealCoreAnswersEverySentMethodInTheShapeTheAppReads) {
  int argc = 1;
  char name[] = "contract";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  runtime::ManualClock clock;  // no time-out fires: every value below is an answer
  testing::TempDir home("nv-contract");

  CoreClient::Options options;
  options.coreExecutable = NEROVIK_CORE_PATH;
  CoreClient client(std::move(options));
  CoreApi api(client);
  // Stops the test when the core can't be reached, since each request below needs the connection.
  ASSERT_TRUE(await(client.waitConnected()));

  // Asked before and after initDrayl: the answer has to turn from false to true, which also shows
  // that the core started fresh.
  EXPECT_FALSE(await(api.getIsInit()));
  EXPECT_TRUE(await(api.initDrayl(records::InitParams{home.Path(), 12})));
  EXPECT_TRUE(await(api.getIsInit()));
  EXPECT_TRUE(await(api.setState(records::CoreState{})));

  // A port found free at run time keeps the test from clashing with a proxy already running on the
  // machine. The same number goes into both the setup and the update.
  const auto mixedPort = static_cast<std::int64_t>(nerovik::testing::FreePort());
  records::SetupParams setup;
  // The smallest config with a known outcome: one select group with one member, and one rule that
  // sends everything to it. The group checks further down rely on these names.
  setup.config = Json{
      {"mixed-port", mixedPort},
      {"mode", "rule"},
      {"proxy-groups",
       Json::array({Json{{"name", "Lines"}, {"type", "select"}, {"proxies", {"DIRECT"}}}})},
      {"rule", Json::array({"MATCH,Lines"})},
  };
  setup.selectedMap.Set("Lines", "DIRECT");
  const auto applied = await(api.setupConfig(setup));
  // An empty text means success here, so answered() is checked as well to tell a real empty answer
  // from none.
  EXPECT_TRUE(applied.answered());
  EXPECT_EQ(applied.value, "");
  records::UpdateParams update;
  update.mixedPort = mixedPort;
  const auto updated = await(api.updateConfig(update));
  EXPECT_TRUE(updated.answered());
  EXPECT_EQ(updated.value, "");
  const auto valid = await(api.validateConfig("mixed-port: 7890\n"));
  EXPECT_TRUE(valid.answered());
  EXPECT_EQ(valid.value, "");
  // The bracket is never closed, so the YAML can't be parsed and the answer must carry an error
  // text.
  const auto invalid = await(api.validateConfig("mixed-port: [\n"));
  EXPECT_TRUE(invalid.answered());
  EXPECT_NE(invalid.value, "");

  const Json proxies = await(api.getProxies());
  const auto groups = groupsFromProxies(proxies);
  // Lines and the core's own GLOBAL group. This must stop the test on failure because groups[0] is
  // indexed next.
  ASSERT_GE(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "GLOBAL");
  const auto main = mainGroup(groups);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->name, "Lines");
  EXPECT_EQ(main->now, "DIRECT");
  for (const char* key : {"name", "type", "all", "now", "hidden", "testUrl", "icon"})
    EXPECT_TRUE(proxies["Lines"].contains(key)) << key;

  EXPECT_EQ(await(api.changeProxy({"Lines", "DIRECT"})), "");
  EXPECT_EQ(await(api.changeProxy({"No such group", "DIRECT"})), "Not found group");

  // The answer is itself a JSON text, so it is parsed before it is read as a record. An unknown
  // name comes back with the value -1.
  const auto delay = records::ReadRecord<records::Delay>(
      Json::parse(await(api.asyncTestDelay("No such line", "http://127.0.0.1:1/"))));
  EXPECT_EQ(delay.value, -1);
  EXPECT_EQ(delay.name, "No such line");

  EXPECT_GE(await(api.getTraffic()).up.bytes, 0);
  EXPECT_GE(await(api.getTotalTraffic()).down.bytes, 0);
  EXPECT_TRUE(await(api.getExternalProviders()).empty());
  EXPECT_FALSE(await(api.getExternalProvider("none")).has_value());
  EXPECT_TRUE(await(api.startListener()));
  EXPECT_TRUE(await(api.stopListener()));

  // The fire-and-forget requests, awaited here to see their answers.
  for (auto method : {ActionMethod::resetTraffic, ActionMethod::startLog}) {
    EXPECT_TRUE(await(client.invoke<NoResult>(method)).answered()) << records::EnumName(method);
  }
  for (auto method :
       {ActionMethod::closeConnections, ActionMethod::stopLog, ActionMethod::forceGc}) {
    const auto answer = await(client.invoke<bool>(method));
    EXPECT_TRUE(answer.answered() && answer.value) << records::EnumName(method);
  }
  EXPECT_TRUE(await(client.stop()));
}

}  // namespace
}  // namespace nerovik::core
