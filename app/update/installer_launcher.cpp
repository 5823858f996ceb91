/*
 * Starts an installer through the elevation service and reduces the outcome to a Result. The
 * elevated variant copies its input into plain strings, awaits the run on a worker, then logs how
 * it went. The file is read again after the wait, so it must outlive the task.
 */
#include "app/update/installer_launcher.h"

#include "app/runtime/worker.h"
#include "app/shell/app_log.h"
#include "app/update/installer_file.h"
#include "platform/elevation/elevation.h"

namespace nerovik::update {

QCoro::Task<InstallerLauncher::Result> UnavailableInstallerLauncher::start(const InstallerFile&,
                                                                           QStringList) {
  co_return Result::unavailable;
}

QCoro::Task<InstallerLauncher::Result> ElevatedInstallerLauncher::start(const InstallerFile& file,
                                                                        QStringList parameters) {
  auto* elevation = &elevation_;
  const std::string program = file.openFilePath().toStdString();
  std::vector<std::string> args;
  for (const QString& parameter : parameters)
    args.push_back(parameter.toStdString());
  ::platform::elevation::ElevatedRun run;
  try {
    // The worker gets copies of the strings and a bare pointer, so the elevation object must live
    // until the run returns.
    auto elevated = runtime::runOnWorker(QStringLiteral("installer"), [elevation, program, args] {
      return elevation->Run(program, args, ::platform::elevation::Wait::forStart);
    });
    run = co_await std::move(elevated);
  } catch (const std::exception& failure) {
    // A failure becomes log text here instead of an exception in the awaiting caller.
    run.error = failure.what();
  }
  shell::AppLog::log(QStringLiteral("installer start: ") + file.path() +
                     (run.started
                          ? QStringLiteral(" started")
                          : QStringLiteral(" not started: ") + QString::fromStdString(run.error)));
  co_return run.started ? Result::started : Result::refused;
}

}  // namespace nerovik::update
