#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace nerovik::ui {

// The path of a named glyph among the app's icons; "more_horiz" for a name it does not have.
QString appIconPath(const QString& name);

// One named glyph of the app's rounded icon set, filling the item in one colour.
class AppIconGlyph : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name MEMBER name_ WRITE setName NOTIFY changed)
  Q_PROPERTY(QColor color MEMBER color_ WRITE setColor NOTIFY changed)

 public:
  explicit AppIconGlyph(QQuickItem* parent = nullptr);
  void setName(const QString& name);
  void setColor(const QColor& color);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QString name_;
  QColor color_;
};

// The product logo: a figure with an orbit and a moon, drawn from a 64 x 64 template.
class AppLogoItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor ink MEMBER ink_ WRITE setInk NOTIFY changed)
  Q_PROPERTY(QColor accent MEMBER accent_ WRITE setAccent NOTIFY changed)

 public:
  explicit AppLogoItem(QQuickItem* parent = nullptr);
  void setInk(const QColor& colour);
  void setAccent(const QColor& colour);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QColor ink_ = Qt::black;
  QColor accent_ = QColor::fromRgba(0xFF2F8CFF);
};

}  // namespace nerovik::ui
