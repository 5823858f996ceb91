// The application's entry point, called by the runner once its window and engine exist.
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <memory>

#include "app/shell/app_paths.h"
#include "app/shell/error_log.h"
#include "app/shell/instance_lock.h"
#include "app/shell/redactor.h"
#include "app/ui/frame_timings.h"
#include "app/ui/system_theme.h"
#include "app/ui/ui_app.h"
#include "platform/color_scheme/color_scheme.h"
#include "runner/host/host.h"

namespace nerovik {
namespace {

// Ends the whole process, runner included, with code 0.
void EndProcess() {
  QCoreApplication::exit(0);
}

// The objects the screens bind to, the desktop's light or dark setting, the fonts, and the
// performance recorder's sources on the window.
void PrepareInterface(host::Host& host, const QString& homeDir) {
  static auto* ui = new ui::UiApp(nullptr);  // one per process, lives on
  static ui::SystemThemeFollower followDesktop(platform::color_scheme::CreateSystemSource(),
                                               *ui->theme());
  ui::registerUiModule(host.Engine());
  QFont font = QGuiApplication::font();
  font.setFamilies(ui->theme()->fontFamilies());
  QGuiApplication::setFont(font);
  QObject::connect(ui->texts(), &ui::UiTexts::changed, &host.Engine(),
                   [&host] { host.Engine().retranslate(); });

  QQuickWindow& window = host.Window();
  window.setFlags(window.flags() | Qt::FramelessWindowHint);  // the title bar is our own
  window.installEventFilter(ui->perf());                      // Ctrl+Shift+P
  ui->recorder().setSaveFolder([homeDir] { return homeDir; });
  ui::attachPerfSources(window, ui->recorder());
}

void StartInterface(host::Host& host, shell::QuitRequestWatcher& watcher) {
  QQmlComponent root(&host.Engine(), QUrl(QString::fromLatin1(ui::kMainQml)));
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
  PrepareInterface(host, homeDir);
  StartInterface(host, *watcher);
}

}  // namespace nerovik

extern "C" __attribute__((visibility("default"))) void nerovik_app_main(nerovik::host::Host& host) {
  nerovik::AppMain(host);
}
