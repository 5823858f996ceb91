#pragma once

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace nerovik::ui {

// A real X server for the screen tests (Xvfb on a display it picks), with a font configuration
// of Noto CJK and DejaVu only so that pictures do not depend on the machine. Qt is pointed at it
// through the environment; create the QGuiApplication afterwards.
class TestDisplay {
 public:
  TestDisplay() {
    QFile conf(dir_.filePath("fonts.conf"));
    if (!conf.open(QIODevice::WriteOnly)) return;
    conf.write(QString("<?xml version=\"1.0\"?><fontconfig>"
                       "<dir>/usr/share/fonts/opentype/noto</dir>"
                       "<dir>/usr/share/fonts/truetype/dejavu</dir>"
                       "<cachedir>%1</cachedir></fontconfig>")
                   .arg(dir_.filePath("fontcache"))
                   .toUtf8());
    conf.close();
    qputenv("FONTCONFIG_FILE", conf.fileName().toUtf8());
    xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    if (!xvfb_.waitForStarted(5000) || !xvfb_.waitForReadyRead(10000)) return;
    qputenv("DISPLAY", ":" + xvfb_.readAllStandardOutput().trimmed());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_QUICK_BACKEND", "software");
    ready_ = true;
  }
  ~TestDisplay() {
    xvfb_.kill();
    xvfb_.waitForFinished(5000);
  }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  // False when Xvfb (package xvfb) is missing or did not start.
  bool ready() const { return ready_; }

 private:
  QTemporaryDir dir_;
  QProcess xvfb_;
  bool ready_ = false;
};

// The process's one GUI application, on a test display of its own. Every screen suite shares it:
// Qt cannot start a second application once the first has gone (its animation timer outlives
// it). The application is never deleted (deleted among the static objects at exit, Qt's own
// clean-up crashes); the display ends with the process. Null when the display did not start.
inline QGuiApplication* testGuiApp() {
  static TestDisplay display;
  if (!display.ready()) return nullptr;
  static int argc = 1;
  static char name[] = "ui_test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return app;
}

}  // namespace nerovik::ui
