#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include "app/records/settings_parts.h"

class QWindow;

namespace nerovik::desktop {

// One display as the window's placement sees it: its whole rectangle and the part of it that
// panels and docks leave free.
struct DisplayArea {
  QRect whole;
  QRect available;
};

// The smallest window the screens are laid out for.
inline constexpr QSize kMinimumWindowSize{720, 520};

// Where the window of `size` opens. A saved position is kept when some display holds its top-left
// or its bottom-right corner; otherwise (none saved, or off every display) the window is centred
// in the free area of the display under `pointer`, or of the first display when none is; a window
// larger than that area starts at its top-left corner. No displays: (0, 0).
QPoint windowOpeningPosition(const records::WindowProps& saved, QSize size,
                             const QList<DisplayArea>& displays, QPoint pointer);

// Moves the hidden window to its opening position and gives it the minimum size.
void placeMainWindow(QWindow& window, const records::WindowProps& saved);

}  // namespace nerovik::desktop
