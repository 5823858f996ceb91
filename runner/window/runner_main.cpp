#include "runner/window/runner_main.h"

#include <QApplication>
#include <algorithm>

#include "runner/window/command_line.h"
#include "runner/window/host_window.h"

namespace nerovik::runner {

int RunnerMain(int argc, char** argv) {
  AttachDebugConsole();
  // A QApplication, not a QGuiApplication: the tray icon and its menu are widgets.
  QApplication app(argc, argv);
  QGuiApplication::setApplicationName("Nerovik");
  // The application decides when the process ends, not the last closed window.
  QGuiApplication::setQuitOnLastWindowClosed(false);

  EngineProject project =
      EngineProject::ForFolder(QCoreApplication::applicationDirPath().toStdString() + "/data");
  std::vector<std::string> args = CommandLineArgumentsUtf8();
  const bool quitRequested = std::find(args.begin(), args.end(), "--quit") != args.end();
  project.entryPointArguments = std::move(args);

  HostWindow window(std::move(project));
  if (quitRequested) window.SetSingleInstance(false);
  if (!window.OpenWindow("Nerovik", {10, 10}, {1280, 720})) return 1;
  window.SetQuitWhenDestroyed(true);
  return QGuiApplication::exec();
}

}  // namespace nerovik::runner
