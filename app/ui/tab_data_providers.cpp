/*
 * Maps provider names to refresh callbacks and answers the tabs' lookups from that map.
 */
#include "app/ui/tab_data_providers.h"

namespace nerovik::ui {

void TabDataProviders::add(const std::string& name, std::function<void()> refresh) {
  refreshes_[name] = std::move(refresh);
}

void TabDataProviders::attachTo(ShellTabs& tabs) {
  attached_ = true;
  // Both callbacks hold this object, so it must outlive their use by the tabs. They search at call
  // time, so a provider added after attaching is found too.
  tabs.setDataProviders(
      [this](const std::string& name) {
        if (auto found = refreshes_.find(name); found != refreshes_.end()) found->second();
      },
      [this](const std::string& name) { return refreshes_.contains(name); });
}

std::vector<std::string> TabDataProviders::unwired() const {
  std::vector<std::string> missing;
  // The loop relies on me having the highest index of the tabs.
  for (int tab = 0; tab <= records::EnumIndex(records::NvTab::me); ++tab) {
    const std::string name = tabDataProvider(static_cast<records::NvTab>(tab));
    if (!name.empty() && !(attached_ && refreshes_.contains(name))) missing.push_back(name);
  }
  return missing;
}

}  // namespace nerovik::ui
