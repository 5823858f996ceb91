// First paint: how long from the start of a process until its window has drawn its first frame,
// for the app's splash and for a bare QQuickView showing one text, under one Xvfb in the same
// run. Each run is a fresh process; the driver times it from its start to the line the child
// prints when its first frame has been swapped, and prints the medians and their ratio.
// The splash is also run with the core link starting beside it (the real NerovikCore, as the app
// does at start): its first paint against the splash alone, and the time until the core is
// connected.
// Usage: first_paint_bench [runs]
#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/core/core_client.h"
#include "app/ui/ui_app.h"

namespace {

// One process: a QQuickView whose content is the app's root (splash) or one text; prints "painted"
// when its first frame has been swapped and ends, or, with the core link, also prints
// "connected" once the core is and ends then.
int RunChild(int argc, char** argv, bool splash, bool withCore) {
  QGuiApplication app(argc, argv);
  std::unique_ptr<nerovik::core::CoreClient> core;
  if (withCore) {
    nerovik::core::CoreClient::Options options;
    options.coreExecutable = QStringLiteral(NEROVIK_CORE_PATH);
    core = std::make_unique<nerovik::core::CoreClient>(options);
  }
  std::unique_ptr<nerovik::ui::UiApp> ui;
  QQuickView window;
  QQmlEngine& engine = *window.engine();
  std::unique_ptr<QQmlComponent> component;
  if (splash) {
    ui = std::make_unique<nerovik::ui::UiApp>(nullptr);
    QFont font;
    font.setFamilies(ui->theme()->fontFamilies());
    QGuiApplication::setFont(font);
    nerovik::ui::registerUiModule(engine);
    window.setFlags(Qt::Window | Qt::FramelessWindowHint);
    component = std::make_unique<QQmlComponent>(&engine, QUrl(nerovik::ui::kMainQml));
  } else {
    component = std::make_unique<QQmlComponent>(&engine);
    component->setData("import QtQuick\nText { text: \"Nerovik\"; font.pixelSize: 24 }", QUrl());
  }
  QObject* root = component->create();
  if (root == nullptr) {
    std::fprintf(stderr, "%s\n", qPrintable(component->errorString()));
    return 1;
  }
  window.setResizeMode(QQuickView::SizeRootObjectToView);
  window.setContent(component->url(), component.get(), root);
  window.resize(1280, 800);
  // Ends once the frame is painted and, with the core link, the core is connected and stopped.
  bool painted = false;
  bool linked = !core;
  const auto endWhenDone = [&painted, &linked] {
    if (painted && linked) QCoreApplication::exit(0);
  };
  QObject::connect(&window, &QQuickWindow::frameSwapped, &app, [&painted, endWhenDone] {
    if (painted) return;
    painted = true;
    std::puts("painted");
    std::fflush(stdout);
    endWhenDone();
  });
  if (core) {
    QCoro::connect(core->waitConnected(), &app, [&app, &core, &linked, endWhenDone](bool on) {
      std::puts(on ? "connected" : "not connected");
      std::fflush(stdout);
      QCoro::connect(core->stop(), &app, [&linked, endWhenDone](bool) {
        linked = true;
        endWhenDone();
      });
    });
  }
  window.show();
  return app.exec();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child")
    return RunChild(argc, argv, std::string(argv[2]) != "bare", std::string(argv[2]) == "core");

  const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 10;
  QProcess xvfb;
  xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
  if (!xvfb.waitForStarted(5000) || !xvfb.waitForReadyRead(10000)) {
    std::fprintf(stderr, "Xvfb did not start (package xvfb)\n");
    return 1;
  }
  const QByteArray display = ":" + xvfb.readAllStandardOutput().trimmed();

  // Milliseconds from the start to the first frame, and to the core's connection when asked.
  auto timed = [&](const char* kind) {
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    child.start(QString::fromLocal8Bit(argv[0]), {"--child", kind});
    const bool withCore = std::string(kind) == "core";
    double paint = -1;
    double connected = -1;
    QByteArray output;
    while ((paint < 0 || (withCore && connected < 0)) && child.waitForReadyRead(20000)) {
      output += child.readAllStandardOutput();
      const double now = clock.nsecsElapsed() / 1e6;
      if (paint < 0 && output.contains("painted")) paint = now;
      if (connected < 0 && ("\n" + output).contains("\nconnected")) connected = now;
    }
    child.waitForFinished(10000);
    return std::pair{paint, connected};
  };
  auto once = [&](const char* kind) { return timed(kind).first; };
  once("bare");  // warm the caches (fonts, QML) before either is timed
  once("splash");
  timed("core");
  std::vector<double> bare;
  std::vector<double> splash;
  std::vector<double> linked;
  std::vector<double> connected;
  for (int i = 0; i < runs; ++i) {
    bare.push_back(once("bare"));
    splash.push_back(once("splash"));
    const auto [paint, link] = timed("core");
    linked.push_back(paint);
    connected.push_back(link);
  }
  xvfb.kill();
  xvfb.waitForFinished(5000);
  const double b = Median(bare);
  const double s = Median(splash);
  std::printf("first paint, median of %d runs: bare QQuickView %.1f ms, splash %.1f ms\n", runs, b,
              s);
  std::printf("ratio splash / bare: %.2f (goal at most 1.5)\n", s / b);
  const double l = Median(linked);
  std::printf("splash with the core link starting: first paint %.1f ms, core connected %.1f ms\n",
              l, Median(connected));
  std::printf("first-window ratio with / without the core link: %.2f (goal at most 1.05)\n", l / s);
  return 0;
}
