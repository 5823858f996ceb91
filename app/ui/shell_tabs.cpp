#include "app/ui/shell_tabs.h"

#include <algorithm>

namespace nerovik::ui {

ShellTabs::ShellTabs(QObject* parent) : QObject(parent) {}

void ShellTabs::setStackDepth(int depth) {
  depth = std::clamp(depth, 1, 99);
  if (depth == stackDepth_) return;
  stackDepth_ = depth;
  emit stackDepthChanged();
}

void ShellTabs::setDataProviders(ProviderRefresh refresh, ProviderExists exists) {
  refresh_ = std::move(refresh);
  exists_ = std::move(exists);
}

void ShellTabs::switchTab(int tab) {
  if (tab < 0 || tab > records::EnumIndex(records::NvTab::me)) return;
  switchTo(static_cast<records::NvTab>(tab));
}

void ShellTabs::switchTo(records::NvTab tab) {
  emit popToFirstPage();
  setStackDepth(1);
  if (tab != current_) {
    current_ = tab;
    emit currentTabChanged();
  }
  refreshTabData(stamps_, tab, refresh_, exists_);
}

void ShellTabs::resetAfterSignOut() {
  stamps_.clear();
  if (current_ != records::NvTab::home) {
    current_ = records::NvTab::home;
    emit currentTabChanged();
  }
  setStackDepth(1);
}

}  // namespace nerovik::ui
