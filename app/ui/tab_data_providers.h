#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/ui/shell_tabs.h"

namespace nerovik::ui {

// The data providers the tabs refresh when selected (`tabDataProvider`), by name, as the parts
// that own the lists add them; handed to the shell's tabs by `attachTo`. A provider some tab
// names that nobody added, or a registry never attached, leaves that tab's list unloaded:
// `unwired` tells which.
class TabDataProviders {
 public:
  void add(const std::string& name, std::function<void()> refresh);
  // Refreshes and existence checks go through this registry from now on.
  void attachTo(ShellTabs& tabs);
  // The providers the tabs name that were not added, in tab order; all of them before
  // `attachTo`.
  std::vector<std::string> unwired() const;

 private:
  std::map<std::string, std::function<void()>> refreshes_;
  bool attached_ = false;
};

}  // namespace nerovik::ui
