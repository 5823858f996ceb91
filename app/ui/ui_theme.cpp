#include "app/ui/ui_theme.h"

namespace nerovik::ui {

UiTheme::UiTheme(QObject* parent) : QObject(parent) {}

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

QStringList UiTheme::fontFamilies() const {
  return {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Segoe UI"),
          QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
          QStringLiteral("sans-serif")};
}

QColor UiTheme::tint(const QColor& colour, double opacity, const QColor& base) const {
  return tintOver(colour, opacity, base);
}

}  // namespace nerovik::ui
