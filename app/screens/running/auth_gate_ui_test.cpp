// The route gate's start and end steps on a real window: only between its start and its end does
// Ctrl+Shift+P on the window flip the performance overlay, does the overlay's flag record (the
// report saved where the gate says), and does a return to the foreground run the due refreshes;
// the refresh schedule starts with the window's first frame. A recording under way when the gate
// ends goes on.
#include "app/screens/running/auth_gate.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "app/state/app_refresh_schedule.h"
#include "app/state/refresh_operations_test_support.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_test_display.h"

namespace nerovik::running {
namespace {

using Calls = std::vector<std::string>;

QCoro::Task<> waitForMap(state::MapGeometryLoader* map) {
  try {
    auto task = map->load();
    co_await std::move(task);
  } catch (const std::exception&) {
  }
}

// The calls after the time stamp ("0 refreshIfStale 180" -> "refreshIfStale 180").
Calls withoutTimes(const Calls& calls) {
  Calls plain;
  for (const std::string& call : calls)
    plain.push_back(call.substr(call.find(' ') + 1));
  return plain;
}

TEST(AuthGateUiTest, KeyOverlayListenerAndLifecycleLiveFromStartToEnd) {
  ASSERT_TRUE(ui::testGuiApp()) << "Xvfb is missing (package xvfb)";
  QTemporaryDir reports;
  state::RecordingRefreshOperations ops;
  state::StartupSignal startup;
  state::MapGeometryLoader map{
      [](const QString&) { return QByteArray(R"({"land":"","border":""})"); }};
  state::AppRefreshSchedule schedule{ops, ops, ops, startup, map};
  ui::UiApp ui(nullptr);
  QQuickWindow window;
  window.resize(240, 160);
  AuthGate gate({window, *ui.perf(), ui.recorder(), schedule, [&] { return reports.path(); },
                 [] { return QString(); }});
  const auto perfKey = [&] {
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  };
  const auto foreground = [] { emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); };
  const auto savedReports = [&] {
    return QDir(reports.path()).entryList({"nv-perf-*.json"}, QDir::Files).size();
  };

  // Not started: the key is the window's, the foreground asks for nothing.
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
  perfKey();
  EXPECT_FALSE(ui.perf()->on());
  foreground();
  EXPECT_EQ(ops.calls, Calls{});

  // Started: the schedule waits for the next frame.
  gate.start();
  EXPECT_TRUE(gate.started());
  EXPECT_FALSE(schedule.running());
  window.update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return schedule.running(); }, 5000));
  ops.calls.clear();
  foreground();
  const Calls resumed = withoutTimes(ops.calls);
  for (const char* call : {"refreshIfStale 180", "refreshIfOlderThan 120"})
    EXPECT_NE(std::find(resumed.begin(), resumed.end(), call), resumed.end())
        << call << " missing after a return to the foreground";

  // The key flips the flag, and the listener records while it is on.
  perfKey();
  EXPECT_TRUE(ui.perf()->on());
  EXPECT_TRUE(ui.recorder().recording());
  perfKey();
  EXPECT_FALSE(ui.perf()->on());
  EXPECT_FALSE(ui.recorder().recording());
  ASSERT_TRUE(QTest::qWaitFor([&] { return savedReports() == 1; }, 5000));
  perfKey();
  ASSERT_TRUE(ui.recorder().recording());

  // Ended: the schedule stops, the key and the foreground do nothing more, and the recording
  // under way is not cut short by a flag nobody listens to.
  gate.end();
  EXPECT_FALSE(gate.started());
  EXPECT_FALSE(schedule.running());
  perfKey();
  EXPECT_TRUE(ui.perf()->on());
  ui.perf()->toggle();
  EXPECT_TRUE(ui.recorder().recording());
  ops.calls.clear();
  foreground();
  EXPECT_EQ(ops.calls, Calls{});

  QCoro::waitFor(waitForMap(&map));
}

}  // namespace
}  // namespace nerovik::running
