#pragma once

namespace nerovik::desktop {

// The app's one top-level window as the desktop integration drives it.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // Restores it when minimised, shows it active, focuses it and lists it in the taskbar.
  virtual void show() = 0;
  // Hides it; a hidden window is not in the taskbar either.
  virtual void hide() = 0;
};

}  // namespace nerovik::desktop
