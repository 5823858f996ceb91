#pragma once
// Turns menu entries into a QMenu (used by the system tray; separate so that it can be checked
// without a tray).

#include <QMenu>
#include <functional>
#include <string>
#include <vector>

#include "platform/tray/tray.h"

namespace platform::tray {

// Replaces the content of `menu` with `entries`; a click on an entry calls `chosen` with its id.
void FillTrayMenu(QMenu& menu, const std::vector<MenuEntry>& entries,
                  const std::function<void(const std::string& id)>& chosen);

}  // namespace platform::tray
