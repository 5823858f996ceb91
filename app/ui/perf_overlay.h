#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "app/ui/perf_recorder.h"

class QKeyEvent;

namespace nerovik::ui {

// A key press of P with Control and Shift held (not a repeat): the overlay's toggle.
bool isPerfToggleKey(const QKeyEvent& event);

// The app-wide performance-overlay flag and what follows its changes: a recording starts when it
// turns on and ends (saved as a report) when it turns off. Ctrl+Shift+P flips it.
class PerfOverlay : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("one per app")
  Q_PROPERTY(bool on READ on NOTIFY onChanged)

 public:
  explicit PerfOverlay(PerfRecorder& recorder, QObject* parent = nullptr);

  bool on() const { return on_; }
  Q_INVOKABLE void toggle();

  // What a recording reports about the app, and the current screen's label.
  void setSources(PerfRecorder::AppFactsSource appFacts, PerfRecorder::RouteLabelSource route);

  // Handles Ctrl+Shift+P on the objects it is installed on.
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void onChanged();
  // A toast for the user: the text, its icon, and whether it reports a failure.
  void toast(const QString& text, const QString& icon, bool error);

 private:
  void showResult(const PerfUploadResult& result);

  PerfRecorder& recorder_;
  bool on_ = false;
  PerfRecorder::AppFactsSource appFacts_;
  PerfRecorder::RouteLabelSource route_;
};

}  // namespace nerovik::ui
