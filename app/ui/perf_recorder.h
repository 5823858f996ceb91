#pragma once

#include <qcoro/qcorotask.h>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "app/runtime/clock.h"
#include "app/runtime/timer.h"
#include "app/ui/perf_report.h"

namespace nerovik::ui {

enum class PointerKind { hover, scroll, press, other };

// Records frame timings, pointer activity and the shown screen per second for at most two
// minutes, then saves (and uploads) a report. One per process; everything on the GUI thread.
class PerfRecorder {
 public:
  using AppFactsSource = std::function<PerfAppInfo()>;
  using ResultSink = std::function<void(const PerfUploadResult&)>;
  using RouteLabelSource = std::function<QString()>;
  // The first view's device-pixel ratio and physical size; none when there is no view.
  struct View {
    double devicePixelRatio = 1;
    QSizeF physicalSize;
  };
  using ViewSource = std::function<std::optional<View>()>;
  using SystemInfoSource = std::function<QCoro::Task<nlohmann::ordered_json>()>;

  static constexpr runtime::Millis kLimit{120'000};

  PerfRecorder();
  ~PerfRecorder();

  // Where reports go: read when a recording ends.
  void setSaveFolder(std::function<QString()> folder) { saveFolder_ = std::move(folder); }
  void setUploadAddress(std::function<QString()> address) { uploadAddress_ = std::move(address); }
  void setViewSource(ViewSource view) { view_ = std::move(view); }
  void setSystemInfoSource(SystemInfoSource source) { systemInfo_ = std::move(source); }

  bool recording() const { return recording_ != nullptr; }
  void start(AppFactsSource appFacts, ResultSink sink, RouteLabelSource routeLabel);
  // Ends the recording and saves its report; none when nothing was being recorded.
  QCoro::Task<std::optional<PerfUploadResult>> stop(QString reason);

  // Told of every timed frame, recording or not (the overlay shows the latest).
  void setFrameObserver(std::function<void(const FrameTiming&)> observer) {
    frameObserver_ = std::move(observer);
  }
  void onFrameTimings(const std::vector<FrameTiming>& batch);
  void onPointerEvent(PointerKind kind);
  void sampleRoute();

 private:
  Micros elapsedMicros() const;

  std::unique_ptr<PerfRecording> recording_;
  runtime::Millis startedAt_{0};
  std::optional<Micros> frameBase_;
  double frameOffsetSeconds_ = 0;
  runtime::Timer sampling_;
  runtime::Timer limit_;
  AppFactsSource appFacts_;
  ResultSink sink_;
  RouteLabelSource routeLabel_;
  std::function<QString()> saveFolder_;
  std::function<QString()> uploadAddress_;
  ViewSource view_;
  SystemInfoSource systemInfo_;
  std::function<void(const FrameTiming&)> frameObserver_;
};

// Eight lower-case hexadecimal digits from four secure random bytes.
QString newPerfRecordingId();

// Writes "nv-perf-<id>.json" into `folder` (a failure is ignored) and posts the report to an
// "https://" address; never fails to its caller.
QCoro::Task<PerfUploadResult> savePerfReport(QString id, std::string report, QString folder,
                                             QString uploadAddress);

}  // namespace nerovik::ui
