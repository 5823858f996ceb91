// The application's entry point, called by the runner once its window and engine exist.
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <memory>

#include "app/shell/app_paths.h"
#include "app/shell/error_log.h"
#include "app/shell/instance_lock.h"
#include "app/shell/redactor.h"
#include "runner/host/host.h"

namespace nerovik {
namespace {

// Ends the whole process, runner included, with code 0.
void EndProcess() {
  QCoreApplication::exit(0);
}

void StartInterface(host::Host& host, shell::QuitRequestWatcher& watcher) {
  QQmlComponent root(&host.Engine(), QUrl(QStringLiteral("qrc:/nerovik/qml/Main.qml")));
  auto* item = qobject_cast<QQuickItem*>(root.create());
  if (item == nullptr) {
    qCritical("cannot create the root view: %s", qPrintable(root.errorString()));
    EndProcess();
    return;
  }
  item->setParent(&host.Window());
  host.SetContent(item);
  watcher.Start([]() -> QCoro::Task<> {
    EndProcess();
    co_return;
  });
  host.Window().show();
  host.Window().requestActivate();
}

}  // namespace

void AppMain(host::Host& host) {
  const QString homeDir = shell::HomeDir();
  shell::InstallErrorHandlers(homeDir, &shell::Redactor::redact);
  auto* watcher = &shell::QuitRequestWatcher::instance();

  const auto& args = host.Arguments();
  if (std::find(args.begin(), args.end(), "--quit") != args.end()) {
    shell::RequestQuitOfRunningInstance(*watcher);
    EndProcess();
    return;
  }
  if (!watcher->AcquireInstanceLock()) {
    EndProcess();
    return;
  }
  watcher->DeleteStaleQuitRequest();
  StartInterface(host, *watcher);
}

}  // namespace nerovik

extern "C" __attribute__((visibility("default"))) void nerovik_app_main(nerovik::host::Host& host) {
  nerovik::AppMain(host);
}
