#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QStringList>

#include "app/ui/palette.h"

namespace nerovik::ui {

// The palette in effect, for the screens: follows the theme mode ("system", "light", "dark")
// and, in system mode, the desktop's preference. Every colour changes at once on a switch.
class UiTheme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("one per app")
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
  Q_PROPERTY(QColor background READ background NOTIFY changed)
  Q_PROPERTY(QColor canvas READ canvas NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  Q_PROPERTY(QColor surfaceAlt READ surfaceAlt NOTIFY changed)
  Q_PROPERTY(QColor card READ card NOTIFY changed)
  Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY changed)
  Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY changed)
  Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY changed)
  Q_PROPERTY(QColor divider READ divider NOTIFY changed)
  Q_PROPERTY(QColor hairline READ hairline NOTIFY changed)
  Q_PROPERTY(QColor primary READ primary NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)
  Q_PROPERTY(QColor info READ info NOTIFY changed)
  Q_PROPERTY(QColor error READ error NOTIFY changed)
  Q_PROPERTY(QColor warning READ warning NOTIFY changed)
  Q_PROPERTY(QColor success READ success NOTIFY changed)
  Q_PROPERTY(QColor barrier READ barrier NOTIFY changed)
  Q_PROPERTY(QColor midColor READ midColor NOTIFY changed)
  Q_PROPERTY(QColor toastBackground READ toastBackgroundColour NOTIFY changed)
  Q_PROPERTY(QStringList fontFamilies READ fontFamilies CONSTANT)
  // The text scale of the routed screens (clamped to [0.8, 1.4]), and what it makes of a text
  // size in pixels as a point size: `font.pointSize: 13 * Ui.theme.textPoints` is 13 px at
  // scale 1 on any screen. The transient message cards and toasts keep the system's scale.
  Q_PROPERTY(double textScale READ textScale NOTIFY textScaleChanged)
  Q_PROPERTY(double textPoints READ textPoints NOTIFY textScaleChanged)

 public:
  explicit UiTheme(QObject* parent = nullptr);

  const Palette& palette() const { return Palette::of(dark()); }
  bool dark() const;
  QString mode() const { return mode_; }
  void setMode(const QString& mode);
  // The desktop's preference, for system mode.
  void setSystemDark(bool dark);

  QColor background() const { return palette().background(); }
  QColor canvas() const { return palette().canvas; }
  QColor surface() const { return palette().surface; }
  QColor surfaceAlt() const { return palette().surfaceAlt; }
  QColor card() const { return palette().card; }
  QColor textPrimary() const { return palette().textPrimary; }
  QColor textSecondary() const { return palette().textSecondary; }
  QColor textTertiary() const { return palette().textTertiary; }
  QColor divider() const { return palette().divider; }
  QColor hairline() const { return palette().hairline; }
  QColor primary() const { return palette().primary; }
  QColor accent() const { return palette().accent; }
  QColor info() const { return palette().info; }
  QColor error() const { return palette().error; }
  QColor warning() const { return palette().warning; }
  QColor success() const { return palette().success; }
  QColor barrier() const { return palette().barrier; }
  QColor midColor() const { return palette().midColor(); }
  QColor toastBackgroundColour() const { return toastBackground(palette()); }
  // "Microsoft YaHei UI" with its fallbacks; "Noto Sans CJK SC" stands in where the Windows fonts
  // are missing.
  QStringList fontFamilies() const;

  double textScale() const { return textScale_; }
  double textPoints() const;
  // The scale from the stored setting and the system's (textScaleSetting).
  void setTextScale(double scale);

  // `colour` at `opacity`, made opaque over `base`: every translucent fill of the screens.
  Q_INVOKABLE QColor tint(const QColor& colour, double opacity, const QColor& base) const;

 signals:
  void changed();
  void textScaleChanged();

 private:
  QString mode_ = QStringLiteral("system");
  bool systemDark_ = false;
  double textScale_ = 1;
};

}  // namespace nerovik::ui
