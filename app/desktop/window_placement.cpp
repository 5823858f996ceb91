/*
 * Decides where the main window opens and moves it there. A saved corner wins if it, or the
 * window's opposite corner, falls on a display; otherwise the window is centred on the display
 * under the pointer, or on the first one listed. The Qt lookups stay apart from the decision,
 * which works on plain rectangles.
 */
#include "app/desktop/window_placement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace nerovik::desktop {
namespace {

// The top-left corner that centres `size` in `area`, kept inside it when it does not fit.
QPoint centredIn(const QRect& area, QSize size) {
  // An area 1000 wide and a window 800 wide give an offset of 100. For a wider window the offset
  // would be negative, and 0 keeps its left edge visible.
  const int x = area.x() + std::max(0, (area.width() - size.width()) / 2);
  const int y = area.y() + std::max(0, (area.height() - size.height()) / 2);
  return {x, y};
}

}  // namespace

QPoint windowOpeningPosition(const records::WindowProps& saved, QSize size,
                             const QList<DisplayArea>& displays, QPoint pointer) {
  // The fallback below takes the first display, so the list must not be empty there.
  if (displays.isEmpty()) return {};
  const double left = saved.left.value_or(0);
  const double top = saved.top.value_or(0);
  // Both at 0 counts as nothing saved. Infinity and NaN have no int value and are sorted out
  // before the cast.
  if ((left != 0 || top != 0) && std::isfinite(left) && std::isfinite(top)) {
    const QPoint topLeft(static_cast<int>(left), static_cast<int>(top));
    const QPoint bottomRight = topLeft + QPoint(size.width(), size.height());
    for (const DisplayArea& display : displays) {
      const QRect shown(display.available.topLeft(), display.whole.size());
      if (shown.contains(topLeft) || shown.contains(bottomRight)) return topLeft;
    }
  }
  const DisplayArea* chosen = &displays.front();
  for (const DisplayArea& display : displays) {
    if (display.whole.contains(pointer)) {
      chosen = &display;
      break;
    }
  }
  return centredIn(chosen->available, size);
}

void placeMainWindow(QWindow& window, const records::WindowProps& saved) {
  QList<DisplayArea> displays;
  // The primary display first: it is the one used when the pointer is on none.
  QList<QScreen*> screens = QGuiApplication::screens();
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    screens.removeOne(primary);
    screens.prepend(primary);
  }
  for (QScreen* screen : screens)
    displays.append({screen->geometry(), screen->availableGeometry()});
  // Comes before the position is computed, since a new minimum can enlarge the window and the
  // centring uses its size.
  window.setMinimumSize(kMinimumWindowSize);
  window.setPosition(windowOpeningPosition(saved, window.size(), displays, QCursor::pos()));
}

}  // namespace nerovik::desktop
