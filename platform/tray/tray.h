#pragma once
// The application's icon in the desktop's tray (notification area) with its tooltip and context
// menu. The interface is Qt-free; the system tray needs a QApplication.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::tray {

struct MenuEntry {
  enum class Kind { normal, checkbox, submenu, separator };
  Kind kind = Kind::normal;
  std::string id;  // reported when the entry is clicked; unused by separators and submenus
  std::string label;
  bool checked = false;  // checkboxes only
  bool disabled = false;
  std::vector<MenuEntry> children;  // submenus only
};

class Tray {
 public:
  virtual ~Tray() = default;
  // False where the desktop has no tray; the other calls then only keep what they were given.
  virtual bool Available() = 0;
  // Shows the icon (first call) or changes it. An unreadable file keeps the previous icon.
  virtual void SetIcon(const std::filesystem::path& icon_file) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  // Replaces the context menu, which opens on a secondary click.
  virtual void SetMenu(const std::vector<MenuEntry>& entries) = 0;
  // `clicked` runs on a primary click on the icon; `chosen` with the id of a clicked menu entry.
  // Both run on the interface thread.
  virtual void OnClicked(std::function<void()> clicked) = 0;
  virtual void OnMenuChosen(std::function<void(const std::string& id)> chosen) = 0;
  // Removes the icon; later calls keep their values without showing anything.
  virtual void Remove() = 0;
};

// QSystemTrayIcon with a QMenu; needs a QApplication.
std::unique_ptr<Tray> MakeSystemTray();

}  // namespace platform::tray
