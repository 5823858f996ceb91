#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <deque>

#include "app/ui/perf_recorder.h"

class QKeyEvent;

namespace nerovik::ui {

// A key press of P with Control and Shift held (not a repeat): the overlay's toggle.
bool isPerfToggleKey(const QKeyEvent& event);

// The app-wide performance-overlay flag and what follows its changes: a recording starts when it
// turns on and ends (saved as a report) when it turns off. Ctrl+Shift+P flips it where the
// overlay is installed as an event filter. The key handler and the listener (followFlag on
// onChanged) are the home route's: installed when it starts, removed when it ends.
class PerfOverlay : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("one per app")
  Q_PROPERTY(bool on READ on NOTIFY onChanged)
  // The window's latest frames while the overlay is on: frames in the last second, and the last
  // frame's build (scene sync), raster (render) and total times in milliseconds. Refreshed at
  // most four times a second, so that showing them does not keep the window drawing.
  Q_PROPERTY(int fps READ fps NOTIFY framesChanged)
  Q_PROPERTY(double buildMs READ buildMs NOTIFY framesChanged)
  Q_PROPERTY(double rasterMs READ rasterMs NOTIFY framesChanged)
  Q_PROPERTY(double totalMs READ totalMs NOTIFY framesChanged)

 public:
  explicit PerfOverlay(PerfRecorder& recorder, QObject* parent = nullptr);
  ~PerfOverlay() override;

  bool on() const { return on_; }
  int fps() const { return static_cast<int>(recent_.size()); }
  double buildMs() const { return (shown_.buildFinish - shown_.buildStart) / 1000.0; }
  double rasterMs() const { return (shown_.rasterFinish - shown_.rasterStart) / 1000.0; }
  double totalMs() const { return (shown_.rasterFinish - shown_.vsyncStart) / 1000.0; }
  // Flips the flag; what follows is the listener's.
  Q_INVOKABLE void toggle();
  // The flag's listener: the flag now on starts a recording (unless one runs), now off ends it
  // (saved as a report); each with its toast.
  void followFlag();

  // What a recording reports about the app, and the current screen's label.
  void setSources(PerfRecorder::AppFactsSource appFacts, PerfRecorder::RouteLabelSource route);

  // Handles Ctrl+Shift+P on the objects it is installed on.
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void onChanged();
  void framesChanged();
  // A toast for the user: the text, its icon, and whether it reports a failure.
  void toast(const QString& text, const QString& icon, bool error);

 private:
  void showResult(const PerfUploadResult& result);
  void onFrame(const FrameTiming& frame);

  PerfRecorder& recorder_;
  bool on_ = false;
  PerfRecorder::AppFactsSource appFacts_;
  PerfRecorder::RouteLabelSource route_;
  std::deque<Micros> recent_;  // frame starts of the last second
  FrameTiming shown_;
  Micros shownAt_ = 0;
};

}  // namespace nerovik::ui
