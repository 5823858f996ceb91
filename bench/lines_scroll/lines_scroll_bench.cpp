// Scrolling the Lines page: the app's shell on the Lines tab with 500 lines, and a bare ListView
// of 500 text rows, each in its own window under one Xvfb in the same run, scrolled by the same
// wheel events (a notch every 16 ms, down then up) for a few seconds each. The frame times come
// from the app's performance recorder (its saved report); the bench prints both p99 frame times
// and their ratio.
// Like for like: both windows are 1280 x 800, the bare list has the page's list size and row
// height, and both lists turn the wheel into motion through the app's eased wheel scrolling. A
// bare ListView alone would flick by the wheel's own rules and cover little more than half the
// page's distance, so it would draw far fewer new rows per frame than the page.
// Usage: lines_scroll_bench [seconds per view]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/lines/idle_lines_host.h"
#include "app/lines/line_pictures.h"
#include "app/lines/lines_screen.h"
#include "app/lines/rate_text.h"
#include "app/lines/region_of.h"
#include "app/ui/frame_timings.h"
#include "app/ui/perf_recorder.h"
#include "app/ui/smooth_wheel_scroll.h"
#include "app/ui/ui_app.h"

namespace {

using nerovik::lines::IdleLinesHost;
using nerovik::lines::LineItem;
using nerovik::lines::LinesState;

LinesState fiveHundredLines() {
  const char* places[] = {"香港", "Japan", "US",      "新加坡", "Taiwan",
                          "韩国", "UK",    "Germany", "法国",   "Canada"};
  LinesState state;
  state.ready = true;
  for (int i = 0; i < 500; ++i) {
    LineItem line;
    line.name = std::string(places[i % 10]) + " " + std::to_string(i + 1) +
                (i % 7 == 0 ? " IEPL 1.5x" : "");
    line.region = nerovik::lines::regionOf(line.name);
    line.type = "TROJAN";
    line.rate = nerovik::lines::rateText(line.name);
    state.lines.push_back(line);
  }
  state.currentLine = state.lines.front().name;
  return state;
}

QQuickItem* findNamed(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findNamed(child, name)) return found;
  return nullptr;
}

// Sleeps in the event loop: a busy wait would take a core from the renderer.
void waitMs(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

QCoro::Task<void> stopRecording(nerovik::ui::PerfRecorder* recorder, bool* done) {
  auto stopping = recorder->stop(QStringLiteral("bench"));
  co_await std::move(stopping);
  *done = true;
}

struct Measured {
  double p99Ms = 0;
  double furthestPx = 0;  // how far the list got: the wheel events really scrolled it
};

// Scrolls `target` in `window` for `seconds`: 40 notches down, 40 up, again, a notch per 16 ms;
// then the recorder's p99 frame time in milliseconds (from its saved report).
std::optional<Measured> scrollAndMeasure(QQuickWindow& window, QQuickItem& target, int seconds,
                                         nerovik::ui::PerfRecorder& recorder,
                                         const QString& folder) {
  const double start = target.property("contentY").toDouble();
  double furthest = 0;
  nerovik::ui::attachPerfSources(window, recorder);
  recorder.setSaveFolder([folder] { return folder; });
  recorder.start([] { return nerovik::ui::PerfAppInfo{}; }, [](const auto&) {},
                 [] { return QStringLiteral("bench"); });
  const QPointF at = target.mapToScene(QPointF(target.width() / 2, target.height() / 2));
  QElapsedTimer clock;
  clock.start();
  for (int notch = 0; clock.elapsed() < seconds * 1000; ++notch) {
    const int direction = (notch / 40) % 2 == 0 ? -120 : 120;
    QWheelEvent wheel(at, window.mapToGlobal(at), QPoint(), QPoint(0, direction), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    wheel.setTimestamp(static_cast<quint64>(clock.elapsed()) + 1);  // the list reads the pace
    QCoreApplication::sendEvent(&window, &wheel);
    waitMs(16);
    furthest = std::max(furthest, target.property("contentY").toDouble() - start);
  }
  bool done = false;
  stopRecording(&recorder, &done);
  while (!done)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const QStringList reports = QDir(folder).entryList({"nv-perf-*.json"}, QDir::Files, QDir::Time);
  if (reports.isEmpty()) return std::nullopt;
  QFile file(QDir(folder).filePath(reports.front()));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const auto report = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
  QFile::remove(file.fileName());
  if (!report.is_object()) return std::nullopt;
  return Measured{report["summary"]["total_ms"]["p99"].get<double>(), furthest};
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;
  QProcess xvfb;
  xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
  if (!xvfb.waitForStarted(5000) || !xvfb.waitForReadyRead(10000)) {
    std::fprintf(stderr, "Xvfb did not start (package xvfb)\n");
    return 1;
  }
  qputenv("DISPLAY", ":" + xvfb.readAllStandardOutput().trimmed());
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  QTemporaryDir reports;
  std::optional<Measured> page;
  std::optional<Measured> bare;
  QRectF pageList;  // where the page's list lies in its window
  {
    nerovik::ui::UiApp ui(nullptr);
    QFont font;
    font.setFamilies(ui.theme()->fontFamilies());
    QGuiApplication::setFont(font);
    IdleLinesHost host;  // the lines only: the bench taps nothing
    host.state = fiveHundredLines();
    nerovik::lines::LinesScreen lines(host, {ui.theme()->textTertiary(), ui.theme()->error()});
    lines.show(host.state);
    QQmlEngine engine;
    nerovik::ui::registerUiModule(engine);
    engine.rootContext()->setContextProperty("linesScreen", &lines);
    nerovik::lines::exposeLinePictures(engine);
    QQuickView view(&engine, nullptr);
    view.setFlags(Qt::Window | Qt::FramelessWindowHint);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(nerovik::ui::kMainQml));
    view.resize(1280, 800);
    view.show();
    ui.session()->setAuthStatus(2);
    ui.tabs()->switchTab(1);
    waitMs(1000);
    QQuickItem* list = findNamed(view.rootObject(), "linesPage");
    if (list == nullptr) {
      std::fprintf(stderr, "no Lines page\n");
      return 1;
    }
    pageList = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    page = scrollAndMeasure(view, *list, seconds, ui.recorder(), reports.path());
  }
  {
    QQuickView view;
    view.setFlags(Qt::Window | Qt::FramelessWindowHint);
    QQmlComponent component(view.engine());
    component.setData(
        "import QtQuick\n"
        "Item { property alias list: list\n"
        "  ListView { id: list; model: 500; clip: true\n"
        "    delegate: Text { required property int index; width: ListView.view.width; height: 58\n"
        "                     text: \"Line \" + (index + 1); font.pixelSize: 15 } } }",
        QUrl());
    auto* root = qobject_cast<QQuickItem*>(component.create());
    if (root == nullptr) {
      std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
      return 1;
    }
    view.setContent(QUrl(), &component, root);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    auto* list = qvariant_cast<QQuickItem*>(root->property("list"));
    list->setPosition(pageList.topLeft());
    list->setSize(pageList.size());
    nerovik::ui::SmoothWheelScroll wheel;
    wheel.setTarget(list);
    view.resize(1280, 800);
    view.show();
    waitMs(1000);
    nerovik::ui::PerfRecorder recorder;
    bare = scrollAndMeasure(view, *list, seconds, recorder, reports.path());
  }
  xvfb.kill();
  xvfb.waitForFinished(5000);
  if (!page || !bare) {
    std::fprintf(stderr, "no frame report\n");
    return 1;
  }
  std::printf(
      "scrolling %d s each: Lines page with 500 lines p99 %.1f ms (to %.0f px), bare "
      "ListView p99 %.1f ms (to %.0f px)\n",
      seconds, page->p99Ms, page->furthestPx, bare->p99Ms, bare->furthestPx);
  std::printf("p99 goal: within 16.7 ms (60 fps); ratio page / bare: %.2f (goal at most 1.5)\n",
              page->p99Ms / bare->p99Ms);
  return 0;
}
