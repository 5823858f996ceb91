/*
 * Keeps the overlay's flag, the figures it shows and the recording that follows the flag. The
 * recorder hands each frame to onFrame, which ignores it while the flag is off. toggle only flips
 * the flag and signals; followFlag, connected from outside, starts or stops the recording and
 * reports by toast.
 */
#include "app/ui/perf_overlay.h"

#include <QKeyEvent>
#include <QPointer>

#include "app/ui/app_locale.h"

namespace nerovik::ui {

// Only Control and Shift are tested, so further modifiers held down don't prevent a match.
bool isPerfToggleKey(const QKeyEvent& event) {
  return event.type() == QEvent::KeyPress && !event.isAutoRepeat() && event.key() == Qt::Key_P &&
         event.modifiers().testFlag(Qt::ControlModifier) &&
         event.modifiers().testFlag(Qt::ShiftModifier);
}

PerfOverlay::PerfOverlay(PerfRecorder& recorder, QObject* parent)
    : QObject(parent), recorder_(recorder) {
  // The observer captures this, so the destructor must clear it, and the recorder must outlive the
  // overlay.
  recorder_.setFrameObserver([this](const FrameTiming& frame) { onFrame(frame); });
}

PerfOverlay::~PerfOverlay() {
  recorder_.setFrameObserver({});
}

void PerfOverlay::onFrame(const FrameTiming& frame) {
  if (!on_) return;
  // Counted before the refresh limit below, so fps covers frames whose times are never shown.
  recent_.push_back(frame.vsyncStart);
  while (!recent_.empty() && recent_.front() <= frame.vsyncStart - 1'000'000)
    recent_.pop_front();
  // 0 means nothing shown since the last toggle. After a frame at 2.0 s, one at 2.1 s is held back
  // and one at 2.25 s is shown.
  if (shownAt_ != 0 && frame.vsyncStart - shownAt_ < 250'000) return;
  shown_ = frame;
  shownAt_ = frame.vsyncStart;
  emit framesChanged();
}

void PerfOverlay::setSources(PerfRecorder::AppFactsSource appFacts,
                             PerfRecorder::RouteLabelSource route) {
  appFacts_ = std::move(appFacts);
  route_ = std::move(route);
}

bool PerfOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && isPerfToggleKey(*static_cast<QKeyEvent*>(event))) {
    toggle();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void PerfOverlay::toggle() {
  on_ = !on_;
  // Cleared before the signals, so listeners read zeros and not the figures of the previous run.
  recent_.clear();
  shown_ = {};
  shownAt_ = 0;
  emit onChanged();
  emit framesChanged();
}

void PerfOverlay::followFlag() {
  const auto texts = currentTexts();
  if (!on_) {
    // Sent before stop, which can finish and deliver its result toast within the call.
    emit toast(texts->perfOverlayOff(), QStringLiteral("speed"), false);
    recorder_.stop(QStringLiteral("toggle"));  // not awaited: the report saves on its own
    return;
  }
  if (recorder_.recording()) return;
  // The result can arrive after an upload, when the overlay may be gone; the guarded pointer then
  // drops it.
  QPointer<PerfOverlay> self(this);
  recorder_.start(
      appFacts_,
      [self](const PerfUploadResult& result) {
        if (self) self->showResult(result);
      },
      route_);
  emit toast(texts->perfOverlayOn(), QStringLiteral("speed"), false);
}

void PerfOverlay::showResult(const PerfUploadResult& result) {
  const auto texts = currentTexts();
  if (result.uploaded) {
    // Three outcomes: uploaded, no upload attempted (no error), and a failure with its text.
    emit toast(texts->perfUploaded(result.id), QStringLiteral("speed"), false);
  } else if (!result.error) {
    emit toast(texts->perfSavedLocally(result.id), QStringLiteral("speed"), false);
  } else {
    emit toast(texts->perfUploadFailed(*result.error, result.id), QStringLiteral("error"), true);
  }
}

}  // namespace nerovik::ui
