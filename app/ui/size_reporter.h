#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>
#include <optional>

namespace nerovik::ui {

// Confirms a content height before it is reported: the first height at once, a later change only
// when the check after a frame sees the same new height twice in a row, so that a screen does not
// rebuild on every frame of an animated resize.
class SizeConfirmer {
 public:
  // After a layout; true when a check after the frame must be scheduled.
  bool measured(double height);
  // The check after a frame: the height to report, if any. `again` says whether one more check
  // (and frame) is needed to confirm a candidate.
  std::optional<double> check(bool& again);

 private:
  std::optional<double> measured_;
  std::optional<double> reported_;
  std::optional<double> candidate_;
  bool pending_ = false;
};

// Reports the settled height of `target` with `reported(height)`, checked after the window's
// frames.
class SizeReporter : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)

 public:
  explicit SizeReporter(QQuickItem* parent = nullptr);
  QQuickItem* target() const { return target_; }
  void setTarget(QQuickItem* target);

 signals:
  void targetChanged();
  void reported(double height);

 private:
  void onHeight();
  void schedule();
  void onFrameEnd();

  QPointer<QQuickItem> target_;
  SizeConfirmer confirmer_;
  QMetaObject::Connection frameConnection_;
};

}  // namespace nerovik::ui
