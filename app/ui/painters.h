#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>

// Shapes the screens draw directly: a dashed separator, three dots, the connect ring's arc and
// the rounded flag tiles. Each repaints only when a property it draws with changes.
namespace nerovik::ui {

class DashedLinePainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color MEMBER color_ WRITE setColor NOTIFY colorChanged)

 public:
  explicit DashedLinePainter(QQuickItem* parent = nullptr);
  void setColor(const QColor& color);
  // Dashes 4 long with gaps of 3, each as high as the item; the last may pass the right edge.
  void paint(QPainter* painter) override;

 signals:
  void colorChanged();

 private:
  QColor color_;
};

class DotsPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color MEMBER color_ WRITE setColor NOTIFY changed)
  Q_PROPERTY(double phase MEMBER phase_ WRITE setPhase NOTIFY changed)

 public:
  explicit DotsPainter(QQuickItem* parent = nullptr);
  void setColor(const QColor& color);
  void setPhase(double phase);
  // Three round dots of 0.36 h; a dot whose phase is below 0.36 jumps up and brightens.
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QColor color_;
  double phase_ = 0;
};

class ProgressArcPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double progress MEMBER progress_ WRITE setProgress NOTIFY progressChanged)
  Q_PROPERTY(QColor color MEMBER color_ CONSTANT)

 public:
  explicit ProgressArcPainter(QQuickItem* parent = nullptr);
  void setProgress(double progress);
  // A 99° arc, 3 wide with round caps, starting at the top when the progress is 0.
  void paint(QPainter* painter) override;

 signals:
  void progressChanged();

 private:
  double progress_ = 0;
  QColor color_ = QColor::fromRgba(0xFF3E8EF7);
};

class FlagTilePainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image MEMBER image_ WRITE setImage NOTIFY changed)
  Q_PROPERTY(QColor fillColor MEMBER fillColor_ WRITE setFillColor NOTIFY changed)
  Q_PROPERTY(QColor borderColor MEMBER borderColor_ WRITE setBorderColor NOTIFY changed)
  Q_PROPERTY(double radius MEMBER radius_ WRITE setRadius NOTIFY changed)

 public:
  explicit FlagTilePainter(QQuickItem* parent = nullptr);
  void setImage(const QImage& image);
  void setFillColor(const QColor& colour);
  void setBorderColor(const QColor& colour);
  void setRadius(double radius);
  // A rounded tile filled with the stretched image (or the fill colour) and outlined 0.25 inside
  // its edge, 0.5 wide.
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QImage image_;
  QColor fillColor_;
  QColor borderColor_;
  double radius_ = 0;
};

}  // namespace nerovik::ui
