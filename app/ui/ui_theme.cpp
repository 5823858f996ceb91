#include "app/ui/ui_theme.h"

#include <algorithm>

#include "app/ui/text_scale.h"

namespace nerovik::ui {

// Until a setting is read, the system's scale, clamped like any.
UiTheme::UiTheme(QObject* parent)
    : QObject(parent), textScale_(effectiveTextScale(false, 1, platformTextScale())) {}

bool UiTheme::dark() const {
  if (mode_ == QLatin1String("dark")) return true;
  if (mode_ == QLatin1String("light")) return false;
  return systemDark_;
}

void UiTheme::setMode(const QString& mode) {
  if (mode == mode_) return;
  mode_ = mode;
  emit changed();
}

void UiTheme::setSystemDark(bool dark) {
  if (dark == systemDark_) return;
  const bool wasDark = this->dark();
  systemDark_ = dark;
  if (this->dark() != wasDark) emit changed();
}

double UiTheme::textPoints() const {
  // A point size becomes pixels at the screen's logical DPI, which already holds the system's
  // scale: that part is taken out, so that the clamped scale alone remains.
  return 0.75 * textScale_ / platformTextScale();
}

void UiTheme::setTextScale(double scale) {
  scale = std::clamp(scale, kMinTextScale, kMaxTextScale);
  if (scale == textScale_) return;
  textScale_ = scale;
  emit textScaleChanged();
}

QStringList UiTheme::fontFamilies() const {
  return {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Segoe UI"),
          QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
          QStringLiteral("sans-serif")};
}

QColor UiTheme::tint(const QColor& colour, double opacity, const QColor& base) const {
  return tintOver(colour, opacity, base);
}

}  // namespace nerovik::ui
