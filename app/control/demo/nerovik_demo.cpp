// A headless run of the app against a panel on this computer: signs in, takes the official
// subscription, connects and keeps the core's mixed port open until interrupted. tools/demo
// starts the panel and the proxy servers and passes their addresses; nothing here reaches
// beyond what it is given.
#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "app/control/app_services.h"
#include "app/control/helper_authorization.h"
#include "app/control/local_dns_settings.h"
#include "app/core/groups.h"
#include "app/panel/build_settings.h"
#include "platform/secretstore/fake_secret_store.h"

namespace nerovik::demo {
namespace {

// TUN needs the helper service, which the demo does not run.
class NoHelperService : public control::HelperAuthorization {
 public:
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override {
    co_return records::AuthorizeCode::error;
  }
};

void say(const QString& text) {
  std::fprintf(stderr, "demo: %s\n", qPrintable(text));
}

int signalPipe[2];

QCoro::Task<> run(control::AppServices* app, QString email, QString password, int mixedPort) {
  try {
    auto starting = app->start();
    co_await std::move(starting);
    say(QStringLiteral("core connected, signing in as ") + email);
    auto signingIn = app->panelSession.signIn(email, password);
    co_await std::move(signingIn);
    say(QStringLiteral("signed in; the official subscription is imported in the background"));
  } catch (const std::exception& failure) {
    say(QStringLiteral("failed: ") + QString::fromUtf8(failure.what()));
    QCoreApplication::exit(1);
    co_return;
  }
  // The import ends with the profile applied and a line picked.
  auto* poll = new QTimer(QCoreApplication::instance());
  QObject::connect(poll, &QTimer::timeout, [app, poll, mixedPort] {
    if (app->providers.profiles.value().empty() || app->subscriptionSync.importInFlight()) return;
    poll->stop();
    poll->deleteLater();
    [](control::AppServices* services, int port) -> QCoro::Task<> {
      // The connect button's switch: the account's plan and lines are checked first.
      services->providers.init.set(true);
      auto connecting = services->connection.toggleConnection();
      const std::optional<QString> refusal = co_await std::move(connecting);
      if (refusal) {
        say(QStringLiteral("not connected: ") + *refusal);
        co_return;
      }
      const auto group = core::mainGroup(services->providers.groups.value());
      say(QStringLiteral("connected; line group \"%1\" uses \"%2\"")
              .arg(QString::fromStdString(group ? group->name : std::string()),
                   QString::fromStdString(group && group->now ? *group->now : std::string())));
      say(QStringLiteral("try: curl -x http://127.0.0.1:%1 <address given by tools/demo>")
              .arg(port));
      say(QStringLiteral("Ctrl-C ends the demo"));
    }(app, mixedPort);
  });
  poll->start(200);
}

}  // namespace
}  // namespace nerovik::demo

int main(int argc, char** argv) {
  using namespace nerovik;
  QCoreApplication qtApp(argc, argv);
  QCommandLineParser options;
  options.addHelpOption();
  const QCommandLineOption home("home", "Home directory of the demo.", "dir");
  const QCommandLineOption bootstrap("bootstrap", "Bootstrap configuration URL.", "url");
  const QCommandLineOption apiBase("api-base", "Panel API base.", "url");
  const QCommandLineOption publicKey("public-key", "Bootstrap verification key (base64).", "key");
  const QCommandLineOption secret("signing-secret", "Request-signing secret.", "text");
  const QCommandLineOption core("core", "NerovikCore executable.", "path");
  const QCommandLineOption email("email", "Account e-mail.", "text");
  const QCommandLineOption password("password", "Account password.", "text");
  const QCommandLineOption mixedPort("mixed-port", "The core's mixed port.", "port", "7890");
  options.addOptions(
      {home, bootstrap, apiBase, publicKey, secret, core, email, password, mixedPort});
  options.process(qtApp);

  // The demo's own build settings: the local panel's key, secret and addresses.
  panel::BuildSettings settings = panel::buildSettings();
  settings.configPublicKey = options.value(publicKey);
  settings.signingSecret = options.value(secret);
  settings.remoteConfigUrls = {options.value(bootstrap)};
  settings.fallbackApiBases = {options.value(apiBase)};
  panel::overrideBuildSettings(&settings);

  QDir().mkpath(options.value(home));
  state::AppGlobalState global;
  global.init(12);
  global.setConfig(std::make_shared<const records::Config>(
      control::localDnsSettings(options.value(mixedPort).toInt())));
  platform::secretstore::FakeSecretStore secrets;  // kept in memory for the demo's run
  demo::NoHelperService helper;
  control::AppServices app(
      control::AppServices::Options{options.value(home), options.value(core),
                                    QStringLiteral("1.0.0"), QStringLiteral("Nerovik-demo/1.0"),
                                    &secrets, &helper},
      global);

  // Ctrl-C and termination end the event loop, so the core is stopped on the way out.
  if (::pipe(demo::signalPipe) != 0) return 1;
  for (int signal : {SIGINT, SIGTERM}) {
    std::signal(signal, [](int) {
      const char byte = 1;
      [[maybe_unused]] const auto written = ::write(demo::signalPipe[1], &byte, 1);
    });
  }
  QSocketNotifier stop(demo::signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });

  demo::run(&app, options.value(email), options.value(password), options.value(mixedPort).toInt());
  const int code = qtApp.exec();
  auto stopping = app.coreClient.stop();
  panel::overrideBuildSettings(nullptr);
  return code;
}
