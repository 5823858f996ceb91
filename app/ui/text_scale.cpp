#include "app/ui/text_scale.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "app/records/settings_parts.h"

namespace nerovik::ui {

double effectiveTextScale(bool enabled, double userScale, double systemScale) {
  return std::clamp(enabled ? userScale : systemScale, kMinTextScale, kMaxTextScale);
}

double textScaleSetting(const records::TextScale& setting, double systemScale) {
  // The record takes both values from JSON unchecked: a text or a list must not switch the
  // user's scale on, nor become a factor.
  const bool enabled = setting.enable.is_boolean() && setting.enable.get<bool>();
  const double scale = setting.scale.is_number() ? setting.scale.get<double>() : 1.0;
  return effectiveTextScale(enabled, scale, systemScale);
}

double platformTextScale() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->logicalDotsPerInch() / 96.0 : 1.0;
}

double cappedTopInset(double top, double viewHeight) {
  return top > 0.3 * viewHeight ? 20.0 : top;
}

}  // namespace nerovik::ui
