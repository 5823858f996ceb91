#pragma once

namespace nerovik::records {
struct TextScale;
}

namespace nerovik::ui {

inline constexpr double kMinTextScale = 0.8;
inline constexpr double kMaxTextScale = 1.4;

// The user's scale when enabled, else the system's, clamped to [0.8, 1.4].
double effectiveTextScale(bool enabled, double userScale, double systemScale);
// The stored setting read as the screens use it: "enable" counts only as the boolean true and
// "scale" only as a number (anything else is the default 1.0); then effectiveTextScale.
double textScaleSetting(const records::TextScale& setting, double systemScale);
// The system's text scale for the window: logical DPI / 96.
double platformTextScale();
// A top safe-area inset above 30 % of the view height is replaced by 20 px.
double cappedTopInset(double top, double viewHeight);

}  // namespace nerovik::ui
