#include "app/ui/text_scale.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace nerovik::ui {

double effectiveTextScale(bool enabled, double userScale, double systemScale) {
  return std::clamp(enabled ? userScale : systemScale, kMinTextScale, kMaxTextScale);
}

double platformTextScale() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->logicalDotsPerInch() / 96.0 : 1.0;
}

double cappedTopInset(double top, double viewHeight) {
  return top > 0.3 * viewHeight ? 20.0 : top;
}

}  // namespace nerovik::ui
