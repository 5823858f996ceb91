/*
 * Collects frame times, pointer events and route samples into one recording, grouped by second,
 * and turns it into a report when it stops. start sets up the recording and two timers, one
 * sampling the route each second and one ending the recording at the limit. While recording_ is
 * null the collecting methods record nothing, and stop returns an empty result. stop takes the
 * recording out, encodes it, and has savePerfReport write and perhaps upload it.
 */
#include "app/ui/perf_recorder.h"

#include <qcoro/qcoronetworkreply.h>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <cmath>
#include <nlohmann/json.hpp>

namespace nerovik::ui {

PerfRecorder::PerfRecorder() = default;
PerfRecorder::~PerfRecorder() = default;

// The clock counts in milliseconds, so the result moves in steps of 1000.
Micros PerfRecorder::elapsedMicros() const {
  return (runtime::appClock().monotonic() - startedAt_).count() * 1000;
}

void PerfRecorder::start(AppFactsSource appFacts, ResultSink sink, RouteLabelSource routeLabel) {
  // A second start changes nothing: the running recording keeps its sources and its sink.
  if (recording_) return;
  recording_ = std::make_unique<PerfRecording>();
  recording_->id = newPerfRecordingId();
  recording_->createdAt = runtime::appClock().now();
  appFacts_ = std::move(appFacts);
  sink_ = std::move(sink);
  routeLabel_ = std::move(routeLabel);
  frameBase_.reset();
  frameOffsetSeconds_ = 0;
  // Set before the first sample, which works out its second from it.
  startedAt_ = runtime::appClock().monotonic();
  sampleRoute();
  sampling_.startRepeating(runtime::Millis(1000), [this] { sampleRoute(); });
  limit_.start(kLimit, [this] { stop(QStringLiteral("timeout")); });
}

void PerfRecorder::onFrameTimings(const std::vector<FrameTiming>& batch) {
  // Served even when nothing is being recorded; the observer decides for itself what to take.
  if (frameObserver_) {
    for (const FrameTiming& t : batch)
      frameObserver_(t);
  }
  if (!recording_ || batch.empty()) return;
  if (!frameBase_) {
    frameBase_ = batch.front().vsyncStart;
    // Places the frames' clock on the recording's, taking the last raster finish as now. If a
    // batch arrives 2.5 s after the start, with its first vsync at 10.0 s and its last finish at
    // 10.7 s, the offset is 1.8 s, and a frame at 10.3 s falls in second 2. Frames begun before
    // the start would give a negative offset, raised to 0.
    const Micros offset = elapsedMicros() + *frameBase_ - batch.back().rasterFinish;
    frameOffsetSeconds_ = offset < 0 ? 0 : offset / 1e6;
  }
  for (const FrameTiming& t : batch) {
    const int second = static_cast<int>(
        std::floor(frameOffsetSeconds_ + static_cast<double>(t.vsyncStart - *frameBase_) / 1e6));
    const Micros build = t.buildFinish - t.buildStart;
    const Micros raster = t.rasterFinish - t.rasterStart;
    const Micros total = t.rasterFinish - t.vsyncStart;
    // A later frame may have a vsync before the base; it is counted in second 0.
    PerfSecond& s = recording_->second(std::max(second, 0));
    s.build.push_back(build);
    s.raster.push_back(raster);
    s.total.push_back(total);
    recording_->build.push_back(build);
    recording_->raster.push_back(raster);
    recording_->total.push_back(total);
    recording_->vsync.push_back(t.buildStart - t.vsyncStart);
    if (isJank(total)) {
      ++s.jank;
      ++recording_->jank;
    }
  }
}

void PerfRecorder::onPointerEvent(PointerKind kind) {
  if (!recording_) return;
  // Whole seconds, rounded down: an event at 2.999 s belongs to second 2.
  PerfSecond& s = recording_->second(static_cast<int>(elapsedMicros() / 1'000'000));
  switch (kind) {
    case PointerKind::hover:
      ++s.hover;
      break;
    case PointerKind::scroll:
      ++s.scroll;
      break;
    case PointerKind::press:
      ++s.click;
      break;
    case PointerKind::other:
      break;
  }
}

void PerfRecorder::sampleRoute() {
  if (!recording_) return;
  const std::optional<View> view = view_ ? view_() : std::nullopt;
  const double ratio = view ? view->devicePixelRatio : 1.0;
  // Physical pixels to logical ones: 2560 by 1440 at ratio 2 is 1280 by 720. Without a view the
  // size is 0 by 0.
  const QSizeF logical = view ? view->physicalSize / ratio : QSizeF(0, 0);
  QString label;
  if (routeLabel_) label = routeLabel_();
  PerfSecond& s = recording_->second(static_cast<int>(elapsedMicros() / 1'000'000));
  // If a second is sampled twice, the first label that isn't empty stays, while the size is the
  // latest.
  if (s.route.isEmpty()) s.route = label;
  s.width = logical.width();
  s.height = logical.height();
}

QCoro::Task<std::optional<PerfUploadResult>> PerfRecorder::stop(QString reason) {
  if (!recording_) co_return std::nullopt;
  // Taken before the first wait: callbacks during the saving find nothing to record into.
  std::unique_ptr<PerfRecording> recording = std::move(recording_);
  sampling_.stop();
  limit_.stop();
  // Measured before any wait, so the time spent saving and uploading is not part of it.
  const double duration = static_cast<double>(elapsedMicros() / 1000) / 1000.0;
  // Copied, because a new recording may start during the saving and replace sink_.
  const ResultSink sink = sink_;
  const PerfAppInfo app = appFacts_ ? appFacts_() : PerfAppInfo{};

  PerfUploadResult result{recording->id, false, std::nullopt};
  try {
    nlohmann::ordered_json system = nlohmann::ordered_json::object();
    if (systemInfo_) {
      auto info = systemInfo_();
      system = co_await std::move(info);
    }
    const std::string text = encodePerfReport(*recording, app, system, reason, duration);
    const QString folder = saveFolder_ ? saveFolder_() : QString();
    const QString address = uploadAddress_ ? uploadAddress_() : QString();
    auto save = savePerfReport(recording->id, text, folder, address);
    result = co_await std::move(save);
  } catch (const std::exception& failure) {
    // A failure in gathering, encoding or saving becomes a result with its text, so the sink is
    // still told.
    result = PerfUploadResult{recording->id, false, QString::fromUtf8(failure.what())};
  }
  if (sink) sink(result);
  co_return result;
}

QString newPerfRecordingId() {
  QString id;
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<unsigned>(QRandomGenerator::system()->bounded(256));
    // Two digits per byte, padded with zero, so 7 becomes 07 and the id always has eight.
    id += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
  }
  return id;
}

// The parameters are taken by value because the coroutine still needs them after its wait.
QCoro::Task<PerfUploadResult> savePerfReport(QString id, std::string report, QString folder,
                                             QString uploadAddress) {
  if (!folder.isEmpty()) {
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("nv-perf-") + id + QStringLiteral(".json")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      file.write(report.data(), static_cast<qint64>(report.size()));
      file.flush();
    }
  }
  const QString address = uploadAddress.trimmed();
  // No usable address is not a failure: the error stays empty, which the overlay shows as saved
  // locally.
  if (address.isEmpty() || !address.startsWith(QLatin1String("https://")))
    co_return PerfUploadResult{id, false, std::nullopt};

  // Lives in the coroutine's frame, so it exists until the reply has finished.
  QNetworkAccessManager network;
  network.setTransferTimeout(15'000);
  QNetworkRequest request{QUrl(address)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  QNetworkReply* reply = network.post(request, QByteArray::fromStdString(report));
  auto waiter = qCoro(reply);  // named: no temporaries inside the co_await expression
  auto finished = waiter.waitForFinished();
  co_await std::move(finished);
  // Deletion waits for the event loop, and nothing below suspends, so the reply can still be read.
  reply->deleteLater();
  // 0 when no HTTP response came; then the network error's text is reported instead of a status
  // such as HTTP 500.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
    co_return PerfUploadResult{id, true, std::nullopt};
  if (status > 0) co_return PerfUploadResult{id, false, QStringLiteral("HTTP %1").arg(status)};
  co_return PerfUploadResult{id, false, reply->errorString()};
}

}  // namespace nerovik::ui
