#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QVariantAnimation>

namespace nerovik::ui {

// Eased mouse-wheel scrolling for a Flickable: the notches that arrive in one turn of the event
// loop become one 100 ms ease-out cubic animation by their sum. A notch in the direction of a
// running animation continues from its target; the other way it starts from where the content
// is. Shift turns a vertical wheel into horizontal scrolling. Touchpads (pixel deltas) and
// reduced motion keep the Flickable's own handling.
// `scrolling` holds from the first eased step until a moment after the last one, so that a view
// can leave out what only follows the pointer (hover fills) while its rows pass under a still
// pointer, and show it again once the wheel has come to rest.
class SmoothWheelScroll : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)
  Q_PROPERTY(bool reduceMotion MEMBER reduceMotion_ NOTIFY targetChanged)
  Q_PROPERTY(bool scrolling READ scrolling NOTIFY scrollingChanged)

 public:
  // Pixels per wheel notch (120 eighths of a degree).
  static constexpr double kNotchPixels = 100;
  static constexpr int kDurationMs = 100;
  // How long after the last step `scrolling` still holds: the notches of one turn of a wheel
  // come a little further apart than a step lasts.
  static constexpr int kRestMs = 150;

  explicit SmoothWheelScroll(QObject* parent = nullptr);
  QQuickItem* target() const { return target_; }
  bool scrolling() const { return scrolling_; }
  void setTarget(QQuickItem* target);
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void targetChanged();
  void animationStarted(double from, double to);
  void scrollingChanged();

 private:
  void flush();
  const char* axisProperty() const;
  void setScrolling(bool scrolling);

  QPointer<QQuickItem> target_;
  bool reduceMotion_ = false;
  bool pending_ = false;
  bool scrolling_ = false;
  bool horizontal_ = false;
  double startOffset_ = 0;
  double accumulated_ = 0;
  double firstStep_ = 0;
  double baseTarget_ = 0;
  double animationTarget_ = 0;
  QVariantAnimation animation_;
  QTimer rest_;
};

}  // namespace nerovik::ui
