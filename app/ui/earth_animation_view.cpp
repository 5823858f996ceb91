/*
 * Plays a looping animation in a Qt Quick item, taking the frame number from the time elapsed on
 * the app clock, so a late timer skips frames instead of slowing the animation. Changes of window,
 * visibility, size or readiness lead to followVisibility, which starts or stops a chain of
 * one-shot timers. Each timer runs step, which updates frame_, asks for a repaint if it changed
 * and schedules the next. paint draws that frame off screen, recolours it and copies it to the
 * item.
 */
#include "app/ui/earth_animation_view.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <cmath>

#include "app/ui/colour_matrix.h"
#include "app/ui/earth_frames.h"
#include "app/ui/painted_property.h"

namespace nerovik::ui {

EarthAnimationView::EarthAnimationView(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

EarthAnimationView::~EarthAnimationView() {
  stopFrames();
}

void EarthAnimationView::setColourMatrix(const QList<double>& matrix) {
  setPaintedProperty(*this, matrix_, matrix, &EarthAnimationView::colourMatrixChanged);
}

void EarthAnimationView::setDark(bool dark) {
  setPaintedProperty(*this, dark_, dark, &EarthAnimationView::darkChanged);
}

void EarthAnimationView::componentComplete() {
  // The base call comes first because canBeSeen requires isComponentComplete; until then no timer
  // starts.
  QQuickPaintedItem::componentComplete();
  frames_ = earthFrames();
  if (frames_ != nullptr) {
    // The animation may become ready only after the item is complete, so both the timer and the
    // picture have to catch up then.
    connect(frames_, &EarthFrames::readyChanged, this, [this] {
      followVisibility();
      update();
    });
  }
  watchWindow(window());
  followVisibility();
}

void EarthAnimationView::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  if (change == ItemSceneChange) watchWindow(value.window);
  // The effective visibility: a hidden ancestor hides this item too.
  if (change == ItemSceneChange || change == ItemVisibleHasChanged) followVisibility();
}

void EarthAnimationView::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickPaintedItem::geometryChange(next, previous);
  followVisibility();
}

void EarthAnimationView::watchWindow(QQuickWindow* window) {
  if (window == window_) return;
  // The old window's signal is dropped first, so an item moved to another window no longer reacts
  // to the one it left.
  disconnect(windowShown_);
  window_ = window;
  if (window != nullptr) {
    windowShown_ = connect(window, &QWindow::visibilityChanged, this,
                           [this](QWindow::Visibility) { followVisibility(); });
  }
}

bool EarthAnimationView::canBeSeen() const {
  if (!isComponentComplete() || frames_ == nullptr || !frames_->isReady()) return false;
  // These checks also protect the divisions by the frame rate and the remainder by the frame count
  // further on.
  if (frames_->frameCount() <= 0 || frames_->framesPerSecond() <= 0) return false;
  if (!isVisible() || width() <= 0 || height() <= 0) return false;
  const QQuickWindow* shownIn = window();
  return shownIn != nullptr && shownIn->isVisible() && shownIn->visibility() != QWindow::Minimized;
}

void EarthAnimationView::followVisibility() {
  if (!canBeSeen()) {
    stopFrames();
    return;
  }
  if (timer_ != 0) return;
  // Go on from the frame last shown.
  const double period = 1000.0 / frames_->framesPerSecond();
  // The start is moved back by the frames already shown: at 25 frames per second, frame 10 sets it
  // 400 ms into the past.
  started_ = runtime::appClock().monotonic() -
             runtime::Millis(static_cast<std::int64_t>(std::llround(frame_ * period)));
  scheduleNextFrame();
  emit runningChanged();
}

void EarthAnimationView::scheduleNextFrame() {
  const double fps = frames_->framesPerSecond();
  runtime::Clock& clock = runtime::appClock();
  const auto elapsed = static_cast<double>((clock.monotonic() - started_).count());
  // Rounding up keeps the timer from firing just before the frame is due. At 30 frames per second
  // and 40 ms elapsed, frame 2 is due at 66.7 ms, so next is 67 and the delay 27 ms.
  const double next = std::ceil((std::floor(elapsed * fps / 1000.0) + 1) * 1000.0 / fps);
  const auto delay = runtime::Millis(std::max<std::int64_t>(1, std::llround(next - elapsed)));
  clock_ = &clock;
  // The view may be gone, or have stopped, when a timer of a clock it no longer reaches fires.
  const std::uint64_t mine = ++timerRound_;
  timer_ = clock.startTimer(delay, [view = QPointer<EarthAnimationView>(this), mine] {
    if (view == nullptr || view->timerRound_ != mine || view->timer_ == 0) return;
    // Cleared before step, because this timer is spent: step can then schedule another, or leave
    // running false.
    view->timer_ = 0;
    view->step();
  });
}

void EarthAnimationView::stopFrames() {
  if (timer_ == 0) return;
  // If another clock has been installed, the old one is not touched; the raised round makes its
  // late callback return early.
  if (clock_ == &runtime::appClock()) clock_->cancelTimer(timer_);
  timer_ = 0;
  ++timerRound_;
  emit runningChanged();
}

void EarthAnimationView::step() {
  if (!canBeSeen()) {
    // timer_ is already 0 here, so stopFrames would return without a signal; step reports the stop
    // itself.
    emit runningChanged();
    return;
  }
  const auto elapsed = (runtime::appClock().monotonic() - started_).count();
  const auto count = static_cast<std::int64_t>(frames_->frameCount());
  // The remainder makes the animation loop: with 50 frames at 25 per second, 2080 ms is frame 52,
  // shown as frame 2.
  const auto shown = static_cast<int>(
      static_cast<std::int64_t>(std::floor(elapsed * frames_->framesPerSecond() / 1000.0)) % count);
  if (shown != frame_) {
    frame_ = shown;
    emit frameChanged();
    update();
  }
  scheduleNextFrame();
}

void EarthAnimationView::setClipDiameter(double diameter) {
  setPaintedProperty(*this, clipDiameter_, diameter, &EarthAnimationView::clipDiameterChanged);
}

void EarthAnimationView::paint(QPainter* painter) {
  if (frames_ == nullptr || !frames_->isReady() || width() <= 0 || height() <= 0) return;
  const double ratio = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
  // The canvas is sized in device pixels to stay sharp: a width of 150 at a ratio of 1.5 takes
  // 225.
  const QSize pixels(static_cast<int>(std::ceil(width() * ratio)),
                     static_cast<int>(std::ceil(height() * ratio)));
  if (canvas_.size() != pixels) canvas_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  // The canvas is reused between paints, so the previous frame must be wiped first.
  canvas_.fill(Qt::transparent);
  {
    // The inner scope ends this painter before applyColourMatrix edits the pixels directly.
    QPainter frame(&canvas_);
    frame.setRenderHint(QPainter::Antialiasing);
    frame.setRenderHint(QPainter::SmoothPixmapTransform);
    frame.scale(ratio, ratio);
    frames_->paint(frame, QRectF(0, 0, width(), height()), frame_, dark_, ratio);
  }
  // An empty matrix, the default, leaves the colours as drawn.
  applyColourMatrix(canvas_, matrix_);
  if (clipDiameter_ > 0) {
    QPainterPath disc;
    disc.addEllipse(QPointF(width() / 2, height() / 2), clipDiameter_ / 2, clipDiameter_ / 2);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setClipPath(disc);
  }
  painter->drawImage(QRectF(0, 0, width(), height()), canvas_);
}

}  // namespace nerovik::ui
