// Downloaded subscriptions checked by the core itself: the real NerovikCore refuses a broken
// configuration with its own text, and a core that is lost or silent before it answers has
// checked nothing. Either way the profile's file stays as it was.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/core/core_client.h"
#include "app/profiles/subscription_download.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/storage/storage_test_support.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace nerovik::profiles {
namespace {

using storage::testing::readFile;

// Runs `task` on Qt's event loop (real time, twenty seconds at most); its failure text, or
// "ok". `meanwhile` runs once the task has started.
QString Outcome(QCoro::Task<records::Profile> task, const std::function<void()>& meanwhile = {}) {
  // Shared by this frame and the coroutine: when the twenty seconds run out first, the coroutine
  // may still be suspended, and its later write still finds a live string.
  auto result = std::make_shared<QString>();
  // The lambda captures nothing and takes all it needs as parameters. A coroutine keeps its
  // parameters, but captures live in the closure, which is gone after this statement.
  [](QCoro::Task<records::Profile> t, std::shared_ptr<QString> out) -> QCoro::Task<> {
    try {
      co_await std::move(t);
      *out = "ok";
    } catch (const std::exception& failure) {
      *out = QString::fromUtf8(failure.what());
    }
  }(std::move(task), result);
  // A QCoro task runs from its call to its first suspension, so the work is already under way
  // here.
  if (meanwhile) meanwhile();
  // An empty string means no outcome yet, which is why success has to be written as "ok".
  runtime::runUntil([&] { return !result->isEmpty(); }, 20'000);
  return result->isEmpty() ? QString("no outcome within twenty seconds") : *result;
}

bool Connected(core::CoreClient& client) {
  auto connected = std::make_shared<std::optional<bool>>();
  [](core::CoreClient& c, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
    *out = co_await c.waitConnected();
  }(client, connected);
  runtime::runUntil([&] { return connected->has_value(); }, 20'000);
  return connected->value_or(false);
}

// The raw string hands nginx a backslash and an n, which its configuration parser turns into a
// line break inside quotes. /broken answers with a list that is opened and never closed, so it
// cannot be parsed as YAML.
const char* kLocations = R"(
location = /valid { return 200 "mixed-port: 7890\nproxies: []\nrules: [MATCH,DIRECT]\n"; }
location = /broken { return 200 "mixed-port: [\n"; }
)";

class SubscriptionCheckE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog(); }

  SubscriptionDownloader Downloader(core::CoreClient& client) {
    SubscriptionDownloader::Options options;
    options.content = &content_;
    options.check = coreConfigCheck(client);
    options.network = &network_;
    return SubscriptionDownloader(options);
  }

  records::Profile Kept(const std::string& path) {
    records::Profile profile;
    profile.id = "kept";
    profile.label = "Kept";
    profile.url = nginx_.Url(path);
    return content_.save(profile, "proxies: [old]\n");
  }

  // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
  // members stand before app_ and are destroyed after it.
  int argc_ = 1;
  char name_[4] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  runtime::ManualClock clock_;  // nothing times out unless a test moves it
  testing::NginxServer nginx_{{.locations = kLocations}};
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  storage::ProfileVault vault_{credentials_};
  ProfileContent content_{home_.filePath("profiles"), vault_};
  QNetworkAccessManager network_;
};

TEST_F(SubscriptionCheckE2E, TheRealCoreRefusesABrokenConfigurationWithItsOwnText) {
  core::CoreClient::Options options;
  options.coreExecutable = NEROVIK_CORE_PATH;
  core::CoreClient client(std::move(options));
  ASSERT_TRUE(Connected(client));
  auto downloader = Downloader(client);

  const auto kept = Kept("/broken");
  const QByteArray before = readFile(content_.filePath(kept));
  const QString refused = Outcome(downloader.updateProfileFromUrl(kept));
  EXPECT_TRUE(refused.startsWith("订阅配置校验失败: ")) << refused.toStdString();
  EXPECT_GT(refused.size(), QString("订阅配置校验失败: ").size()) << "the core's own text follows";
  EXPECT_EQ(readFile(content_.filePath(kept)), before);

  // Same id and same file, only the address differs: the file that the refusal left alone is now
  // replaced, so the refusal came from the configuration and not from the setup.
  auto valid = kept;
  valid.url = nginx_.Url("/valid");
  EXPECT_EQ(Outcome(downloader.updateProfileFromUrl(valid)), "ok");
  EXPECT_NE(readFile(content_.filePath(kept)), before);
}

// A core lost before it answers, and one that does not answer within the request's time, have
// checked nothing.
TEST_F(SubscriptionCheckE2E, ACoreLostOrSilentBeforeItAnswersReplacesNothing) {
  struct Case {
    const char* name;
    nlohmann::json sends;  // the fake core's replies to the check
  };
  // The silent case needs an explicit empty array, as plain braces would make a JSON null.
  const std::vector<Case> cases = {
      {"lost", {{{"disconnect", true}}}},
      {"silent", nlohmann::json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir("nv-fake-core");
    // The temporary stream closes at the end of the statement, so the whole script is on disk
    // before the core starts.
    std::ofstream(dir.File("script.json")) << nlohmann::json{
        {"record", dir.File("methods.txt")},
        {"methods",
         {{"validateConfig", c.sends}}}}.dump();
    // A child process takes over its parent's environment when it starts, so this precedes the
    // client.
    qputenv("NEROVIK_FAKE_CORE_SCRIPT", dir.File("script.json").c_str());
    core::CoreClient::Options options;
    options.coreExecutable = FAKE_CORE_PATH;
    core::CoreClient client(std::move(options));
    ASSERT_TRUE(Connected(client));
    auto downloader = Downloader(client);

    const auto kept = Kept("/valid");
    const QByteArray before = readFile(content_.filePath(kept));
    // Time may move only once the core has recorded the check. Moved earlier, the clock would have
    // spent its one step before the request began to wait, and the silent case would not time out.
    const auto askedAndWaited = [&] {
      runtime::runUntil(
          [&] { return dir.Read("methods.txt").find("validateConfig") != std::string::npos; },
          20'000);
      clock_.advance(core::CoreClient::kDefaultTimeout);
    };
    EXPECT_EQ(Outcome(downloader.updateProfileFromUrl(kept), askedAndWaited),
              "订阅配置校验失败: 核心没有响应");
    EXPECT_EQ(readFile(content_.filePath(kept)), before);
    qunsetenv("NEROVIK_FAKE_CORE_SCRIPT");
  }
}

}  // namespace
}  // namespace nerovik::profiles
