#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "app/records/enums.h"
#include "app/ui/tab_refresh.h"

namespace nerovik::ui {

// The main screen's tab state: the current tab, the depth of the shell's page stack and the
// refresh stamps of the tabs' data. The side navigation and the bottom bar call switchTab.
class ShellTabs : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("one per app, handed to the screens")
  Q_PROPERTY(int currentTab READ currentTab NOTIFY currentTabChanged)
  Q_PROPERTY(int stackDepth READ stackDepth WRITE setStackDepth NOTIFY stackDepthChanged)

 public:
  explicit ShellTabs(QObject* parent = nullptr);

  int currentTab() const { return records::EnumIndex(current_); }
  records::NvTab current() const { return current_; }
  int stackDepth() const { return stackDepth_; }
  void setStackDepth(int depth);

  // What refreshing a tab's data does: set by the part that owns the data providers.
  void setDataProviders(ProviderRefresh refresh, ProviderExists exists);
  TabRefreshStamps& stamps() { return stamps_; }

  // Closes pushed detail pages, selects `tab` and refreshes its data when stale.
  Q_INVOKABLE void switchTab(int tab);
  void switchTo(records::NvTab tab);
  // After sign-out: Home, no pushed pages, no refresh stamps.
  void resetAfterSignOut();

 signals:
  void currentTabChanged();
  void stackDepthChanged();
  // The shell's navigator pops back to its first page.
  void popToFirstPage();

 private:
  records::NvTab current_ = records::NvTab::home;
  int stackDepth_ = 1;
  TabRefreshStamps stamps_;
  ProviderRefresh refresh_ = [](const std::string&) {};
  ProviderExists exists_ = [](const std::string&) { return false; };
};

}  // namespace nerovik::ui
