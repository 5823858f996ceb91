/*
 * Filters the target's wheel events and turns them into eased changes of its contentX or contentY.
 * The event filter only collects: the first notch records the start offset and queues a flush, and
 * further notches on the same axis add to the sum. The flush clamps the goal to the content's
 * bounds and starts the animation, whose values are written back to the target. The end of an
 * animation starts the rest timer, and its timeout ends the scrolling state.
 */
#include "app/ui/smooth_wheel_scroll.h"

#include <QEasingCurve>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace nerovik::ui {
namespace {

QEasingCurve easeOutCubic() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1, 1));
  return curve;
}

double sign(double v) {
  return v > 0 ? 1 : v < 0 ? -1 : 0;
}

}  // namespace

SmoothWheelScroll::SmoothWheelScroll(QObject* parent) : QObject(parent) {
  animation_.setDuration(kDurationMs);
  animation_.setEasingCurve(easeOutCubic());
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    if (target_) target_->setProperty(axisProperty(), value.toDouble());
  });
  rest_.setSingleShot(true);
  rest_.setInterval(kRestMs);
  connect(&animation_, &QAbstractAnimation::finished, &rest_, qOverload<>(&QTimer::start));
  connect(&rest_, &QTimer::timeout, this, [this] { setScrolling(false); });
}

void SmoothWheelScroll::setScrolling(bool scrolling) {
  // The timer stops even when the state stays the same; otherwise the rest begun by the previous
  // step could end scrolling in the middle of the new one.
  if (scrolling) rest_.stop();
  if (scrolling == scrolling_) return;
  scrolling_ = scrolling;
  emit scrollingChanged();
}

void SmoothWheelScroll::setTarget(QQuickItem* target) {
  if (target == target_) return;
  if (target_) target_->removeEventFilter(this);
  target_ = target;
  if (target_) target_->installEventFilter(this);
  emit targetChanged();
}

const char* SmoothWheelScroll::axisProperty() const {
  return horizontal_ ? "contentX" : "contentY";
}

bool SmoothWheelScroll::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel || watched != target_.data() || reduceMotion_)
    return QObject::eventFilter(watched, event);
  auto* wheel = static_cast<QWheelEvent*>(event);
  if (!wheel->pixelDelta().isNull()) return false;  // a touchpad scrolls by itself
  const bool flip = wheel->modifiers().testFlag(Qt::ShiftModifier);
  const bool verticalList = target_->property("contentHeight").toDouble() > target_->height();
  // Without Shift the wheel follows the axis that overflows: vertical when the content is taller
  // than the view, else horizontal. Shift picks the other one.
  const bool horizontal = verticalList == flip;
  // Some systems already turn a shifted wheel into a horizontal one.
  int eighths = horizontal ? wheel->angleDelta().x() : wheel->angleDelta().y();
  if (flip && eighths == 0) eighths = wheel->angleDelta().y();
  // Turning the wheel up gives a positive angle but must lower the offset, hence the minus: 120
  // eighths become -100 pixels.
  const double delta = -eighths / 120.0 * kNotchPixels;
  if (delta == 0) return false;

  if (pending_ && horizontal == horizontal_) {
    accumulated_ += delta;
    return true;
  }
  horizontal_ = horizontal;
  pending_ = true;
  startOffset_ = target_->property(axisProperty()).toDouble();
  accumulated_ = delta;
  firstStep_ = std::abs(delta);
  const bool running = animation_.state() == QAbstractAnimation::Running;
  // With a run from 0 to 100 now at 40, another notch down aims from 100 at 200, while a notch up
  // aims from 40.
  baseTarget_ = running && sign(animationTarget_ - startOffset_) == sign(delta) ? animationTarget_
                                                                                : startOffset_;
  QMetaObject::invokeMethod(this, &SmoothWheelScroll::flush, Qt::QueuedConnection);
  return true;
}

void SmoothWheelScroll::flush() {
  pending_ = false;
  if (!target_) return;
  const char* axis = axisProperty();
  // The Flickable's own bounds: its content starts at the origin, which is not 0 for a list laid
  // out from the bottom or one whose first rows were measured again.
  auto number = [this](const char* name) { return target_->property(name).toDouble(); };
  const double origin = horizontal_ ? number("originX") : number("originY");
  const double minimum = origin - (horizontal_ ? number("leftMargin") : number("topMargin"));
  const double content = horizontal_ ? number("contentWidth") : number("contentHeight");
  const double trailing = horizontal_ ? number("rightMargin") : number("bottomMargin");
  const double viewport = horizontal_ ? target_->width() : target_->height();
  // Content shorter than the viewport would put the maximum below the minimum, which std::clamp
  // does not allow.
  const double maximum = std::max(minimum, origin + content + trailing - viewport);
  const double goal = std::clamp(baseTarget_ + accumulated_, minimum, maximum);
  const double distance = goal - startOffset_;
  double from = startOffset_;
  // A long way is shortened to its last notch so that the content keeps up with the wheel: three
  // notches from 0 have the goal 300 and ease from 200.
  if (std::abs(distance) > firstStep_ + 0.5) from = goal - firstStep_ * sign(distance);
  animation_.stop();
  // Less than a pixel is set directly. Stopping an animation early emits no finished signal, so
  // the rest timer has to be started here for scrolling to end.
  if (std::abs(goal - from) < 1) {
    target_->setProperty(axis, goal);
    if (scrolling_) rest_.start();
    return;
  }
  animationTarget_ = goal;
  animation_.setStartValue(from);
  animation_.setEndValue(goal);
  target_->setProperty(axis, from);
  emit animationStarted(from, goal);
  animation_.start();
  setScrolling(true);
}

}  // namespace nerovik::ui
