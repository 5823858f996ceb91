#include "app/helperclient/helper_service_link.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "app/helperclient/trusted_program.h"
#include "app/runtime/sleep.h"
#include "app/runtime/worker.h"
#include "app/shell/app_log.h"
#include "platform/elevation/elevation.h"

namespace nerovik::helperclient {

using records::AuthorizeCode;
using records::HelperRefusal;
using records::WindowsHelperServiceStatus;

QString helperBesideApp() {
  return QDir(QCoreApplication::applicationDirPath())
      .filePath(QStringLiteral("NerovikHelperService"));
}

HelperServiceLink::HelperServiceLink(Options options, ::platform::elevation::Elevation& elevation)
    : options_(std::move(options)), elevation_(elevation), client_(options_.client) {}

QCoro::Task<WindowsHelperServiceStatus> HelperServiceLink::status() {
  auto* elevation = &elevation_;
  ::platform::elevation::ServiceState state = ::platform::elevation::ServiceState::none;
  try {
    auto query = runtime::runOnWorker(QStringLiteral("helper-status"), [elevation] {
      return elevation->QueryService(kHelperServiceName);
    });
    state = co_await std::move(query);
  } catch (const std::exception& failure) {
    shell::AppLog::log(QStringLiteral("helper status error: ") + QString::fromUtf8(failure.what()));
  }
  if (state == ::platform::elevation::ServiceState::none)
    co_return WindowsHelperServiceStatus::none;
  if (state != ::platform::elevation::ServiceState::running) {
    co_return WindowsHelperServiceStatus::presence;
  }
  auto ping = client_.ping();
  const bool ours = co_await std::move(ping);
  co_return ours ? WindowsHelperServiceStatus::running : WindowsHelperServiceStatus::presence;
}

QCoro::Task<bool> HelperServiceLink::isHelperServing() {
  auto query = status();
  const auto current = co_await std::move(query);
  co_return current == WindowsHelperServiceStatus::running;
}

QCoro::Task<bool> HelperServiceLink::start(quint16 port, QString token) {
  auto call = client_.start(QString::number(port), std::move(token));
  co_return co_await std::move(call);
}

QCoro::Task<> HelperServiceLink::stop() {
  auto call = client_.stop();
  co_await std::move(call);
}

QCoro::Task<AuthorizeCode> HelperServiceLink::authorizeHelperService() {
  auto serving = isHelperServing();
  const bool already = co_await std::move(serving);
  if (already) co_return AuthorizeCode::none;
  auto installing = install();
  const bool installed = co_await std::move(installing);
  co_return installed ? AuthorizeCode::success : AuthorizeCode::error;
}

QCoro::Task<bool> HelperServiceLink::install() {
  const QString helper = options_.helperExecutable;
  if (!QFileInfo::exists(helper)) {
    shell::AppLog::log(QStringLiteral("helper service not installed: no ") + helper);
    refusal_ = HelperRefusal::missing;
    co_return false;
  }
  QString reason;
  if (!isTrustedForElevation(helper, &reason)) {
    shell::AppLog::log(QStringLiteral("helper service not installed: ") + reason);
    refusal_ = HelperRefusal::untrusted;
    co_return false;
  }
  // One elevated command, no shell: the helper writes its unit, stops a running (older)
  // service and waits for it, then enables and starts the service.
  auto* elevation = &elevation_;
  const std::string program = helper.toStdString();
  ::platform::elevation::ElevatedRun run;
  try {
    auto elevated = runtime::runOnWorker(QStringLiteral("helper-install"), [elevation, program] {
      return elevation->Run(program, {"--install"}, ::platform::elevation::Wait::forExit);
    });
    run = co_await std::move(elevated);
  } catch (const std::exception& failure) {
    run.error = failure.what();
  }
  if (!run.started) {
    shell::AppLog::log(QStringLiteral("helper service install not started: ") +
                       QString::fromStdString(run.error));
    refusal_ = HelperRefusal::declined;
    co_return false;
  }
  refusal_ = HelperRefusal::failed;  // from here on it ran and something else went wrong
  if (run.exit_code && *run.exit_code != 0) {
    shell::AppLog::log(QStringLiteral("helper service install failed: exit code ") +
                       QString::number(*run.exit_code));
    co_return false;
  }
  const auto deadline = runtime::appClock().monotonic() + options_.installWait;
  while (runtime::appClock().monotonic() < deadline) {
    co_await runtime::sleepFor(options_.pollInterval);
    auto query = status();
    const auto current = co_await std::move(query);
    if (current == WindowsHelperServiceStatus::running) co_return true;
  }
  shell::AppLog::log(QStringLiteral("helper service did not start in time"));
  co_return false;
}

}  // namespace nerovik::helperclient
