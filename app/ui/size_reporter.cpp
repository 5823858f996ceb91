/*
 * Waits for a height to settle before reporting it. A height change goes to the confirmer, which
 * allows one outstanding check at a time; the check runs after a frame and reports the height,
 * drops it or asks for another frame.
 */
#include "app/ui/size_reporter.h"

#include <QQuickWindow>

namespace nerovik::ui {

bool SizeConfirmer::measured(double height) {
  if (measured_ && *measured_ == height) return false;
  measured_ = height;
  if (pending_) return false;
  pending_ = true;
  return true;
}

std::optional<double> SizeConfirmer::check(bool& again) {
  again = false;
  pending_ = false;
  if (!measured_ || (reported_ && *measured_ == *reported_)) return std::nullopt;
  if (!reported_) {
    reported_ = measured_;
    return reported_;
  }
  // With 300 reported, 420 becomes the candidate at one check and is reported at the next; a 440
  // measured in between replaces it and needs its own second look.
  if (!candidate_ || *candidate_ != *measured_) {
    candidate_ = measured_;
    pending_ = true;
    again = true;
    return std::nullopt;
  }
  reported_ = measured_;
  return reported_;
}

SizeReporter::SizeReporter(QQuickItem* parent) : QQuickItem(parent) {}

void SizeReporter::setTarget(QQuickItem* target) {
  if (target == target_) return;
  if (target_) disconnect(target_, nullptr, this, nullptr);
  target_ = target;
  if (target_) {
    connect(target_, &QQuickItem::heightChanged, this, &SizeReporter::onHeight);
    onHeight();
  }
  emit targetChanged();
}

void SizeReporter::onHeight() {
  if (target_ && confirmer_.measured(target_->height())) schedule();
}

void SizeReporter::schedule() {
  QQuickWindow* w = window();
  if (w == nullptr || frameConnection_) return;
  frameConnection_ = connect(w, &QQuickWindow::frameSwapped, this, &SizeReporter::onFrameEnd,
                             Qt::QueuedConnection);
  // An idle window may swap no frame by itself, and the check would then never run.
  w->update();
}

void SizeReporter::onFrameEnd() {
  disconnect(frameConnection_);
  frameConnection_ = {};
  bool again = false;
  if (auto height = confirmer_.check(again)) emit reported(*height);
  if (again) schedule();
}

}  // namespace nerovik::ui
