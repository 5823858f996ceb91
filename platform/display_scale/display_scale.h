#pragma once

namespace platform::display_scale {

// How many of the window system's pixels one layout pixel covers on the monitor nearest to the
// point (x, y): the monitor's DPI / 96 on Windows. Window systems that scale windows themselves
// (Qt on Linux places windows in device-independent pixels) report 1.0.
double ScaleFactorAt(int x, int y);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// Each of x, y, width and height times `scale`, truncated toward zero.
Rect Scale(Rect rect, double scale);

}  // namespace platform::display_scale
