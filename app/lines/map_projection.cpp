/*
 * Turns places into points of the region map and picks the window of the map that a panel shows. A
 * region code is looked up in a fixed city table and its city projected to map units; mapViewport
 * then moves its default window only as far as that point requires. No call leaves state behind
 * for the next.
 */
#include "app/lines/map_projection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nerovik::lines {
namespace {

// Mercator height scaled to degrees, so near the equator one unit matches one degree of longitude:
// latitude 0 gives 0, 60 gives about 75.5. The value runs off to infinity at the poles, which is
// why projectLonLat clamps first.
double mercatorY(double latitude) {
  return std::log(std::tan(std::numbers::pi / 4 + latitude * std::numbers::pi / 360)) * 180 /
         std::numbers::pi;
}

struct City {
  const char* code;
  double longitude;
  double latitude;
};

// One city per region code that line names point at.
constexpr City kCities[] = {
    {"HK", 114.17, 22.3},   {"TW", 121.56, 25.03},  {"MO", 113.54, 22.2},   {"JP", 139.7, 35.68},
    {"KR", 126.98, 37.57},  {"SG", 103.82, 1.35},   {"US", -118.24, 34.05}, {"GB", -0.13, 51.5},
    {"DE", 8.68, 50.11},    {"NL", 4.9, 52.37},     {"FR", 2.35, 48.86},    {"CA", -123.12, 49.28},
    {"AU", 151.21, -33.87}, {"TR", 28.98, 41.01},   {"IN", 72.88, 19.08},   {"RU", 37.62, 55.75},
    {"MY", 101.69, 3.14},   {"TH", 100.5, 13.75},   {"VN", 106.7, 10.78},   {"PH", 120.98, 14.6},
    {"ID", 106.85, -6.21},  {"AE", 55.27, 25.2},    {"AR", -58.38, -34.6},  {"BR", -46.63, -23.55},
    {"CN", 121.47, 31.23},  {"IT", 9.19, 45.46},    {"ES", -3.7, 40.42},    {"CH", 8.54, 47.38},
    {"SE", 18.07, 59.33},   {"FI", 24.94, 60.17},   {"NO", 10.75, 59.91},   {"DK", 12.57, 55.68},
    {"PL", 21.01, 52.23},   {"UA", 30.52, 50.45},   {"IE", -6.26, 53.35},   {"AT", 16.37, 48.21},
    {"BE", 4.35, 50.85},    {"LU", 6.13, 49.61},    {"CZ", 14.42, 50.09},   {"HU", 19.04, 47.5},
    {"PT", -9.14, 38.72},   {"GR", 23.73, 37.98},   {"RO", 26.1, 44.43},    {"BG", 23.32, 42.7},
    {"HR", 15.98, 45.81},   {"RS", 20.46, 44.79},   {"SK", 17.11, 48.15},   {"SI", 14.51, 46.06},
    {"LT", 25.28, 54.69},   {"LV", 24.11, 56.95},   {"EE", 24.75, 59.44},   {"IS", -21.94, 64.15},
    {"MX", -99.13, 19.43},  {"CL", -70.67, -33.45}, {"CO", -74.07, 4.71},   {"PE", -77.03, -12.05},
    {"ZA", 28.05, -26.2},   {"NG", 3.38, 6.52},     {"EG", 31.24, 30.04},   {"IL", 34.78, 32.07},
    {"SA", 46.68, 24.71},   {"IR", 51.39, 35.69},   {"KZ", 76.89, 43.24},   {"PK", 67.01, 24.86},
    {"BD", 90.41, 23.81},   {"NP", 85.32, 27.72},   {"KH", 104.92, 11.56},  {"MN", 106.91, 47.89},
    {"NZ", 174.76, -36.85}};

}  // namespace

QPointF projectLonLat(double longitude, double latitude) {
  // Longitudes west of the cut at -30 land on the far right: -118.24 becomes 271.76. Input from
  // -180 to 180 keeps x from 0 to below 360.
  const double x = longitude >= -30 ? longitude + 30 : longitude + 390;
  const double y = mercatorY(74) - mercatorY(std::clamp(latitude, -80.0, 84.0));
  return {x, y};
}

std::optional<QPointF> coordinatesOf(const QString& code) {
  const QString upper = code.toUpper();
  for (const City& city : kCities)
    if (upper == QLatin1String(city.code)) return projectLonLat(city.longitude, city.latitude);
  return std::nullopt;
}

QRectF mapViewport(QSizeF size, std::optional<QPointF> marker, double overlayTop) {
  // The larger ratio wins, so the window is at most 120 by 50.6 units and has the panel's
  // proportions: 600 by 236 pixels give scale 5 and a window of 120 by 47.2.
  const double scale = std::max(size.width() / 120, size.height() / 50.6);
  const double w = size.width() / scale;
  const double h = size.height() / scale;
  const QPointF centre = QRectF(QPointF(65, 70), QPointF(185, 120.6)).center();
  QRectF view(centre.x() - w / 2, centre.y() - h / 2, w, h);
  if (!marker) return view;
  // The cap keeps a band between 62 % and 90 % of the height free for the marker, however tall the
  // overlay is.
  const double g = std::min((overlayTop + 22) / size.height(), 0.62);
  double dx = 0;
  if (marker->x() < view.left() + 0.1 * w)
    dx = marker->x() - (view.left() + 0.1 * w);
  else if (marker->x() > view.right() - 0.22 * w)
    dx = marker->x() - (view.right() - 0.22 * w);
  double dy = 0;
  if (marker->y() < view.top() + g * h)
    dy = marker->y() - (view.top() + g * h);
  else if (marker->y() > view.bottom() - 0.1 * h)
    dy = marker->y() - (view.bottom() - 0.1 * h);
  // Japan on a 600 by 236 panel needs 11.1 units and gets 12. A negative shift rounds towards
  // zero, so it may stop less than one unit short.
  return view.translated(std::ceil(dx), std::ceil(dy));
}

}  // namespace nerovik::lines
