// Usage: app_config_bench <NerovikCore> [proxies]
// Applies a subscription of about 5 MB with 5,000 proxies (and a long rule list) to the real
// core along the app's own path, stage by stage: the YAML read on its worker, the configuration
// built over the user's settings, the JSON encoding, setupConfig to the core, and the groups
// read back and reshaped. For each stage it prints the wall time and the longest stall of the
// GUI thread (the largest gap between ticks of a 1 ms timer on it; goal under 16 ms; the
// reshaping goal is under 20 ms) beside the stall of an idle GUI thread in the same run (the
// machine's own scheduling delay), then the resident memory of the app and the core
// (goal under 150 MB for the app).
#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/control/app_controller.h"
#include "app/control/helper_authorization.h"
#include "app/control/local_dns_settings.h"
#include "app/control/profile_files.h"
#include "app/core/core_client.h"
#include "app/runtime/worker.h"
#include "app/storage/profile_yaml.h"

namespace {

using nerovik::records::Json;
namespace control = nerovik::control;
namespace core = nerovik::core;
namespace records = nerovik::records;
namespace state = nerovik::state;

// Every proxy points at loopback and every group is a plain choice: nothing is dialled or
// tested while the configuration is applied.
std::string subscriptionText(int proxies, std::size_t targetBytes) {
  std::string text = "mixed-port: 7890\nproxies:\n";
  std::string names;
  for (int i = 0; i < proxies; ++i) {
    const std::string n = std::to_string(i);
    const std::string name = "\"香港 HK-" + n + " | 专线 IPLC " + n + "\"";
    text += "  - name: " + name + "\n    type: ss\n    server: 127.0.0." +
            std::to_string(1 + i % 250) + "\n    port: " + std::to_string(10000 + i) +
            "\n    cipher: aes-256-gcm\n    password: \"p4ss-" + n + "-" + std::string(24, 'x') +
            "\"\n    udp: true\n";
    names += "      - " + name + "\n";
  }
  text += "proxy-groups:\n  - name: 节点选择\n    type: select\n    proxies:\n" + names +
          "      - DIRECT\n  - name: 媒体\n    type: select\n    proxies:\n      - 节点选择\n" +
          names;
  text += "rules:\n";
  for (int i = 0; text.size() < targetBytes; ++i)
    text += "  - DOMAIN-SUFFIX,site-" + std::to_string(i) + ".example.com,节点选择\n";
  text += "  - MATCH,节点选择\n";
  return text;
}

// The longest gap between ticks of a 1 ms timer on the GUI thread while it runs.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longest_ = std::max(longest_, since_.nsecsElapsed());
      since_.restart();
    });
  }
  void start() {
    longest_ = 0;
    since_.start();
    timer_.start();
  }
  double stopMs() {
    timer_.stop();
    longest_ = std::max(longest_, since_.nsecsElapsed());
    return static_cast<double>(longest_) / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer since_;
  qint64 longest_ = 0;
};

// Hands out the map read by the YAML stage (moved, as the real reader's worker result is).
class PreparedProfileFiles : public control::ProfileFiles {
 public:
  bool exists(const records::Profile&) override { return true; }
  std::optional<qint64> modifiedTime(const records::Profile&) override { return 1; }
  QCoro::Task<Json> loadConfig(records::Profile) override {
    Json map = std::exchange(prepared, Json::object());
    co_return map;
  }
  QCoro::Task<> redownload(records::Profile) override { co_return; }
  QString providersDir(const std::string& id) override {
    return QStringLiteral("/tmp/nv-bench-home/profiles/providers/") + QString::fromStdString(id);
  }
  QCoro::Task<> clearFiles(std::string) override { co_return; }
  Json prepared;
};

class NoHelper : public control::HelperAuthorization {
 public:
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override {
    co_return records::AuthorizeCode::error;
  }
};

QCoro::Task<> noRestart() {
  co_return;
}

struct YamlOnWorker {
  std::shared_ptr<const std::string> text;
  Json operator()() const { return nerovik::storage::profileYamlToMap(*text); }
};

struct TextHolder {
  std::string text;
};
// As the app's request does it: written twice (a JSON text inside JSON) and freed on the worker.
struct EncodeOnWorker {
  mutable std::shared_ptr<const records::SetupParams> params;
  TextHolder operator()() const {
    const auto held = std::move(params);
    return {Json(records::WriteRecord(*held).dump()).dump()};
  }
};

long residentKb(const std::string& pid, const char* field) {
  QFile status(QString::fromStdString("/proc/" + pid + "/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field))
      return line.mid(static_cast<int>(std::strlen(field))).trimmed().split(' ')[0].toLong();
  }
  return -1;
}

struct Stage {
  const char* name;
  double wallMs;
  double stallMs;
  double goalMs;
};

void print(const Stage& s) {
  std::printf("%-28s wall %9.1f ms   longest GUI stall %7.2f ms   goal < %4.0f ms  %s\n", s.name,
              s.wallMs, s.stallMs, s.goalMs, s.stallMs < s.goalMs ? "met" : "MISSED");
}

QCoro::Task<int> run(QString corePath, int proxies) {
  StallMeter meter;
  QElapsedTimer wall;
  std::vector<Stage> stages;
  auto begin = [&] {
    wall.start();
    meter.start();
  };
  auto end = [&](const char* name, double goal) {
    const double stall = meter.stopMs();
    stages.push_back({name, static_cast<double>(wall.nsecsElapsed()) / 1e6, stall, goal});
    print(stages.back());
  };

  // What the machine itself costs: the GUI thread idle for two seconds. On a loaded machine
  // the stalls below include this much scheduling delay.
  begin();
  auto idle = nerovik::runtime::runOnWorker(QStringLiteral("idle"), [] {
    QThread::msleep(2000);
    return 0;
  });
  co_await std::move(idle);
  end("idle (noise floor)", 16);

  auto text = std::make_shared<const std::string>(subscriptionText(proxies, 5 * 1024 * 1024));
  std::printf("subscription: %.2f MB, %d proxies\n", static_cast<double>(text->size()) / 1048576.0,
              proxies);

  state::AppGlobalState global;
  global.init(12);
  // No server outside loopback, the default mixed port and a DNS listener on a free port.
  records::Config config = control::localDnsSettings(records::DraylConfig{}.mixedPort);
  config.patchDraylConfig.dns.listen = "127.0.0.1:0";
  records::Profile profile;
  profile.id = "p1";
  profile.url = "https://sub.example/a";
  config.profiles = {profile};
  config.currentProfileId = "p1";
  global.setConfig(std::make_shared<const records::Config>(config));
  state::AppProviders providers(global);
  PreparedProfileFiles files;
  NoHelper helper;
  core::CoreClient::Options options;
  options.coreExecutable = corePath;
  core::CoreClient client(std::move(options));
  core::CoreApi api(client);
  control::AppController controller(control::AppController::Parts{
      api, global, providers, files, helper, noRestart, nullptr, "/tmp/nv-bench-home"});
  const bool connected = co_await client.waitConnected();
  if (!connected) {
    std::fprintf(stderr, "the core did not connect\n");
    co_return 1;
  }
  auto initialising = api.initDrayl(records::InitParams{"/tmp/nv-bench-home", 12});
  co_await std::move(initialising);

  begin();
  auto reading = nerovik::runtime::runOnWorker(QStringLiteral("profile-yaml"), YamlOnWorker{text});
  files.prepared = co_await std::move(reading);
  end("YAML to map (worker)", 16);
  text.reset();

  begin();
  auto building = controller.buildSetupParams(providers.patchDraylConfig.value());
  records::SetupParams params = co_await std::move(building);
  end("build configuration", 16);

  {
    // Alone, to show its share; setupConfig below encodes again as the app does.
    auto copy = std::make_shared<const records::SetupParams>(params);
    begin();
    auto encoding =
        nerovik::runtime::runOnWorker(QStringLiteral("core-json"), EncodeOnWorker{std::move(copy)});
    const TextHolder encoded = co_await std::move(encoding);
    end("encode JSON (worker)", 16);
    std::printf("  encoded: %.2f MB\n", static_cast<double>(encoded.text.size()) / 1048576.0);
  }

  begin();
  auto sending = api.setupConfig(std::move(params));
  const auto reply = co_await std::move(sending);
  end("setupConfig to the core", 16);
  if (!reply.answered() || !reply.value.empty()) {
    std::fprintf(stderr, "setupConfig failed: %s%s\n", reply.error.toStdString().c_str(),
                 reply.value.c_str());
    co_return 1;
  }

  begin();
  auto grouping = controller.updateGroups();
  co_await std::move(grouping);
  end("getProxies and reshaping", 20);
  std::printf("  groups: %zu, main group members: %zu\n", providers.groups.value().size(),
              providers.groups.value().size() > 1 ? providers.groups.value()[1].all.size() : 0);

  const long appRss = residentKb("self", "VmRSS:");
  const long appPeak = residentKb("self", "VmHWM:");
  const long coreRss = residentKb(std::to_string(client.childProcessId()), "VmRSS:");
  std::printf("app RSS %.1f MB (peak %.1f MB, goal < 150 MB: %s); core RSS %.1f MB\n",
              appRss / 1024.0, appPeak / 1024.0, appPeak < 150 * 1024 ? "met" : "MISSED",
              coreRss / 1024.0);
  co_await client.stop();
  co_return 0;
}

QCoro::Task<> runAndQuit(QString corePath, int proxies) {
  int code = 1;
  try {
    code = co_await run(corePath, proxies);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "failed: %s\n", failure.what());
  }
  QCoreApplication::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <NerovikCore> [proxies]\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const int proxies = argc > 2 ? std::atoi(argv[2]) : 5000;
  QTimer::singleShot(0, [&] { runAndQuit(QString::fromLocal8Bit(argv[1]), proxies); });
  return app.exec();
}
