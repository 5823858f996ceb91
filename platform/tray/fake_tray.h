#pragma once
// Recording tray: keeps the icon, tooltip and menu it was given, and lets a test click. Also the
// tray of a desktop that has none.

#include <functional>
#include <string>
#include <vector>

#include "platform/tray/tray.h"

namespace platform::tray {

class FakeTray : public Tray {
 public:
  bool Available() override { return available; }
  void SetIcon(const std::filesystem::path& icon_file) override { icon = icon_file; }
  void SetTooltip(const std::string& text) override { tooltip = text; }
  void SetMenu(const std::vector<MenuEntry>& entries) override {
    menu = entries;
    ++menu_updates;
  }
  void OnClicked(std::function<void()> clicked) override { clicked_ = std::move(clicked); }
  void OnMenuChosen(std::function<void(const std::string&)> chosen) override {
    chosen_ = std::move(chosen);
  }
  void Remove() override { removed = true; }

  void Click() {
    if (clicked_) clicked_();
  }
  void Choose(const std::string& id) {
    if (chosen_) chosen_(id);
  }

  bool available = true;
  std::filesystem::path icon;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  int menu_updates = 0;
  bool removed = false;

 private:
  std::function<void()> clicked_;
  std::function<void(const std::string&)> chosen_;
};

}  // namespace platform::tray
