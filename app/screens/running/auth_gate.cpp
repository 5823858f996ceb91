#include "app/screens/running/auth_gate.h"

#include <QGuiApplication>
#include <QQuickWindow>

#include "app/state/app_refresh_schedule.h"
#include "app/ui/perf_overlay.h"
#include "app/ui/perf_recorder.h"

namespace nerovik::running {

AuthGate::AuthGate(Parts parts) : parts_(std::move(parts)) {}

AuthGate::~AuthGate() {
  end();
}

void AuthGate::start() {
  if (hooks_) return;
  hooks_ = std::make_unique<QObject>();
  state::AppRefreshSchedule* schedule = &parts_.schedule;
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, hooks_.get(),
                   [schedule](Qt::ApplicationState state) {
                     if (state == Qt::ApplicationActive) schedule->resumed();
                   });
  parts_.window.installEventFilter(&parts_.perf);
  QObject::connect(&parts_.perf, &ui::PerfOverlay::onChanged, hooks_.get(),
                   [this] { onPerformanceOverlayChanged(); });
  QObject::connect(
      &parts_.window, &QQuickWindow::frameSwapped, hooks_.get(), [schedule] { schedule->start(); },
      Qt::SingleShotConnection);
}

void AuthGate::end() {
  if (!hooks_) return;
  parts_.schedule.end();
  hooks_.reset();  // the lifecycle observer, the flag's listener and a first frame not yet seen
  parts_.window.removeEventFilter(&parts_.perf);
}

void AuthGate::onPerformanceOverlayChanged() {
  // Before any recording can start, and again at each change: the home directory may be the
  // same, but the bootstrap configuration's address may have arrived or changed since.
  parts_.recorder.setSaveFolder(parts_.reportFolder);
  parts_.recorder.setUploadAddress(parts_.reportUploadAddress);
  parts_.perf.followFlag();
}

}  // namespace nerovik::running
