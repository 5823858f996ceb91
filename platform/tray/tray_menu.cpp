#include "platform/tray/tray_menu.h"

namespace platform::tray {

void FillTrayMenu(QMenu& menu, const std::vector<MenuEntry>& entries,
                  const std::function<void(const std::string& id)>& chosen) {
  menu.clear();  // deletes the actions and submenus the menu owns
  for (const auto& entry : entries) {
    const QString label = QString::fromStdString(entry.label);
    switch (entry.kind) {
      case MenuEntry::Kind::separator:
        menu.addSeparator();
        break;
      case MenuEntry::Kind::submenu: {
        QMenu* submenu = menu.addMenu(label);
        submenu->setEnabled(!entry.disabled);
        FillTrayMenu(*submenu, entry.children, chosen);
        break;
      }
      case MenuEntry::Kind::normal:
      case MenuEntry::Kind::checkbox: {
        QAction* action = menu.addAction(label);
        action->setEnabled(!entry.disabled);
        if (entry.kind == MenuEntry::Kind::checkbox) {
          action->setCheckable(true);
          action->setChecked(entry.checked);
        }
        QObject::connect(action, &QAction::triggered, action,
                         [chosen, id = entry.id] { chosen(id); });
        break;
      }
    }
  }
}

}  // namespace platform::tray
