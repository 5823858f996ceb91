#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <cstdint>

#include "app/runtime/clock.h"

namespace nerovik::ui {

class EarthFrames;

// The animated earth, fitted into the item's box, through a colour matrix (see
// applyColourMatrix); it has no controls. Its frames are stepped on the app clock and only
// while they can be seen: a hidden item, one of no size, one in a hidden or minimised window,
// or one without a loaded animation asks for no frame at all.
class EarthAnimationView : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      QList<double> colourMatrix READ colourMatrix WRITE setColourMatrix NOTIFY colourMatrixChanged)
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
  // When above 0, only a centred disc of this diameter is drawn: what the animation draws
  // beyond its sphere (the lines round it) is cut off there.
  Q_PROPERTY(double clipDiameter READ clipDiameter WRITE setClipDiameter NOTIFY clipDiameterChanged)
  Q_PROPERTY(int frame READ frame NOTIFY frameChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)

 public:
  explicit EarthAnimationView(QQuickItem* parent = nullptr);
  ~EarthAnimationView() override;

  QList<double> colourMatrix() const { return matrix_; }
  void setColourMatrix(const QList<double>& matrix);
  bool dark() const { return dark_; }
  void setDark(bool dark);
  double clipDiameter() const { return clipDiameter_; }
  void setClipDiameter(double diameter);
  int frame() const { return frame_; }
  bool running() const { return timer_ != 0; }

  void paint(QPainter* painter) override;

 signals:
  void colourMatrixChanged();
  void darkChanged();
  void clipDiameterChanged();
  void frameChanged();
  void runningChanged();

 protected:
  void componentComplete() override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;

 private:
  bool canBeSeen() const;
  // Starts or stops the frame timer after anything that decides whether frames are seen.
  void followVisibility();
  void scheduleNextFrame();
  void stopFrames();
  void step();
  void watchWindow(QQuickWindow* window);

  QList<double> matrix_;
  bool dark_ = false;
  double clipDiameter_ = 0;
  int frame_ = 0;
  EarthFrames* frames_ = nullptr;
  // The clock the pending frame was asked of: a test may install another one meanwhile.
  runtime::Clock* clock_ = nullptr;
  runtime::Clock::TimerId timer_ = 0;
  std::uint64_t timerRound_ = 0;
  runtime::Millis started_{0};  // monotonic time of frame 0
  QImage canvas_;
  QPointer<QQuickWindow> window_;
  QMetaObject::Connection windowShown_;
};

}  // namespace nerovik::ui
