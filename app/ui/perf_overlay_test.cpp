/*
 * Drives the overlay with a real recorder, a manual clock and a temporary folder, from the key
 * press to the JSON report on disk. Fixture connects onChanged to followFlag, so a toggle in any
 * of these tests also starts or stops a recording. No system information source is set and the
 * upload address is refused, so stop finishes within the call and its report and toast can be
 * checked at once.
 */
#include "app/ui/perf_overlay.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/runtime/manual_clock.h"
#include "app/ui/app_locale.h"

namespace nerovik::ui {
namespace {

using runtime::Millis;

// Builds key presses only; a release has to be made by hand.
QKeyEvent Key(int key, Qt::KeyboardModifiers modifiers, bool repeat = false) {
  return QKeyEvent(QEvent::KeyPress, key, modifiers, QString(), repeat);
}

struct Fixture {
  runtime::ManualClock clock;
  QTemporaryDir folder;
  PerfRecorder recorder;
  // Declared after the recorder, so it is destroyed first and can still clear its observer there.
  PerfOverlay overlay{recorder};
  std::vector<QString> toasts;

  Fixture() {
    setCurrentLocale("en");
    recorder.setSaveFolder([this] { return folder.path(); });
    // Trimmed, but then refused by the case-sensitive scheme check, which keeps the tests off the
    // network.
    recorder.setUploadAddress([] { return QStringLiteral(" HTTPS://perf.example/upload "); });
    QObject::connect(&overlay, &PerfOverlay::toast,
                     [this](const QString& text, const QString&, bool) { toasts.push_back(text); });
    overlay.setSources([] { return PerfAppInfo{}; }, [] { return QStringLiteral("home"); });
    // As the home route listens while it is shown.
    QObject::connect(&overlay, &PerfOverlay::onChanged, [this] { overlay.followFlag(); });
  }
  // Takes the event by value because the filter needs a pointer to one that isn't const. A null
  // watched object will do: the filter only passes it on to QObject.
  bool press(QKeyEvent event) { return overlay.eventFilter(nullptr, &event); }
  QStringList reports() const {
    return QDir(folder.path()).entryList({"nv-perf-*.json"}, QDir::Files);
  }
  nlohmann::json report(const QString& name) const {
    QFile file(QDir(folder.path()).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return nlohmann::json::parse(file.readAll().toStdString());
  }
};

TEST(PerfOverlayTest, CtrlShiftPTwiceWritesAToggleReport) {
  Fixture f;
  EXPECT_TRUE(f.press(Key(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier)));
  EXPECT_TRUE(f.overlay.on());
  EXPECT_TRUE(f.recorder.recording());
  // The times are vsync, build start and finish, raster start and finish, in microseconds. The
  // totals are 10'000 and 16'701, and only the second is expected to count as jank.
  f.recorder.onFrameTimings({{1'000'000, 1'000'100, 1'004'000, 1'004'100, 1'010'000},
                             {1'016'000, 1'016'100, 1'020'000, 1'020'100, 1'032'701}});
  f.clock.advance(Millis(30'000));
  EXPECT_TRUE(f.press(Key(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier)));
  EXPECT_FALSE(f.overlay.on());

  const QStringList files = f.reports();
  ASSERT_EQ(files.size(), 1);
  const auto report = f.report(files[0]);
  EXPECT_EQ(files[0], QString("nv-perf-%1.json").arg(QString::fromStdString(report["id"])));
  EXPECT_EQ(report["end_reason"], "toggle");
  EXPECT_DOUBLE_EQ(report["duration_s"].get<double>(), 30.0);
  EXPECT_EQ(report["summary"]["frames"], 2);
  EXPECT_EQ(report["summary"]["jank"], 1);
  // The label comes from the sample taken as the recording starts, so it is there before any timer
  // runs.
  EXPECT_EQ(report["seconds"][0]["route"], "home");
  // The address in capitals is not uploaded to: saved locally.
  ASSERT_EQ(f.toasts.size(), 3u);
  EXPECT_EQ(f.toasts[1], "Performance overlay off");
  EXPECT_EQ(
      f.toasts[2],
      QString("Performance data saved locally (ID %1)").arg(QString::fromStdString(report["id"])));
}

// The overlay shows the window's frames only while it is on, refreshed at most every 250 ms.
TEST(PerfOverlayTest, ShowsTheLatestFramesWhileOn) {
  Fixture f;
  // Leaves 100 µs before the build and 100 µs between build and raster, so the total is build +
  // raster + 200: 3000 and 5000 give 8.2 ms.
  auto frame = [&f](Micros start, Micros build, Micros raster) {
    f.recorder.onFrameTimings({{start, start + 100, start + 100 + build, start + 200 + build,
                                start + 200 + build + raster}});
  };
  frame(1'000'000, 3000, 5000);
  EXPECT_EQ(f.overlay.fps(), 0);  // off: nothing taken
  f.overlay.toggle();
  frame(2'000'000, 3000, 5000);
  EXPECT_DOUBLE_EQ(f.overlay.buildMs(), 3.0);
  EXPECT_DOUBLE_EQ(f.overlay.rasterMs(), 5.0);
  EXPECT_DOUBLE_EQ(f.overlay.totalMs(), 8.2);
  frame(2'100'000, 9000, 1000);  // within 250 ms: counted, not shown yet
  EXPECT_EQ(f.overlay.fps(), 2);
  EXPECT_DOUBLE_EQ(f.overlay.buildMs(), 3.0);
  // Exactly 250 ms after the frame shown at 2.0 s, which is enough: only a shorter gap is held
  // back.
  frame(2'250'000, 9000, 1000);
  EXPECT_DOUBLE_EQ(f.overlay.buildMs(), 9.0);
  frame(3'200'000, 1000, 1000);  // the frames before 2.2 s have left the last second
  // The frames at 2.25 s and 3.2 s remain.
  EXPECT_EQ(f.overlay.fps(), 2);
  f.overlay.toggle();
  EXPECT_EQ(f.overlay.fps(), 0);
  EXPECT_DOUBLE_EQ(f.overlay.totalMs(), 0);
}

TEST(PerfOverlayTest, OtherKeysAndRepeatsDoNotToggle) {
  Fixture f;
  EXPECT_FALSE(f.press(Key(Qt::Key_P, Qt::ControlModifier)));
  EXPECT_FALSE(f.press(Key(Qt::Key_P, Qt::ShiftModifier)));
  EXPECT_FALSE(f.press(Key(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier, true)));
  EXPECT_FALSE(f.press(Key(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier)));
  // The right keys, but a release: the event type alone must rule it out.
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(f.overlay.eventFilter(nullptr, &release));
  EXPECT_FALSE(f.overlay.on());
}

TEST(PerfOverlayTest, TwoMinutesEndTheRecordingButNotTheFlag) {
  Fixture f;
  f.overlay.toggle();
  // Reaches the recorder's own limit, which stops the recording without touching the overlay's
  // flag.
  f.clock.advance(Millis(120'000));
  EXPECT_FALSE(f.recorder.recording());
  EXPECT_TRUE(f.overlay.on());
  ASSERT_EQ(f.reports().size(), 1);
  EXPECT_EQ(f.report(f.reports()[0])["end_reason"], "timeout");
  // followFlag still calls stop, which finds no recording and returns before writing anything.
  f.overlay.toggle();  // off: nothing recorded, no second report
  EXPECT_EQ(f.reports().size(), 1);
  f.overlay.toggle();  // on again: a new recording
  EXPECT_TRUE(f.recorder.recording());
  f.overlay.toggle();
  // Each recording has its own random id and so its own file; the first report isn't overwritten.
  EXPECT_EQ(f.reports().size(), 2);
}

}  // namespace
}  // namespace nerovik::ui
