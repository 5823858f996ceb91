#pragma once

namespace nerovik::ui {

inline constexpr double kMinTextScale = 0.8;
inline constexpr double kMaxTextScale = 1.4;

// The user's scale when enabled, else the system's, clamped to [0.8, 1.4].
double effectiveTextScale(bool enabled, double userScale, double systemScale);
// The system's text scale for the window: logical DPI / 96.
double platformTextScale();
// A top safe-area inset above 30 % of the view height is replaced by 20 px.
double cappedTopInset(double top, double viewHeight);

}  // namespace nerovik::ui
