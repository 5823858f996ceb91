// QSystemTrayIcon with a QMenu as its context menu. Where the desktop has no tray the icon is
// not shown, but the menu is still kept up to date; a tray appearing later (a panel that starts
// after the app) gets the icon at the next change or question.
#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <memory>

#include "platform/tray/tray.h"
#include "platform/tray/tray_menu.h"

namespace platform::tray {
namespace {

class SystemTray : public Tray {
 public:
  SystemTray() {
    icon_.setContextMenu(&menu_);
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       if (reason == QSystemTrayIcon::Trigger && clicked_) clicked_();
                     });
  }
  ~SystemTray() override { icon_.hide(); }

  bool Available() override {
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    if (available) ShowOnceThereIsATray();
    return available;
  }

  void SetIcon(const std::filesystem::path& icon_file) override {
    const QIcon icon(QString::fromStdString(icon_file.string()));
    if (icon.isNull() || icon.availableSizes().isEmpty()) return;
    icon_.setIcon(icon);
    ShowOnceThereIsATray();
  }

  void SetTooltip(const std::string& text) override {
    icon_.setToolTip(QString::fromStdString(text));
    ShowOnceThereIsATray();
  }

  void SetMenu(const std::vector<MenuEntry>& entries) override {
    FillTrayMenu(menu_, entries, [this](const std::string& id) {
      if (chosen_) chosen_(id);
    });
    ShowOnceThereIsATray();
  }

  void OnClicked(std::function<void()> clicked) override { clicked_ = std::move(clicked); }
  void OnMenuChosen(std::function<void(const std::string& id)> chosen) override {
    chosen_ = std::move(chosen);
  }

  void Remove() override {
    removed_ = true;
    icon_.hide();
  }

 private:
  void ShowOnceThereIsATray() {
    if (removed_ || icon_.isVisible() || icon_.icon().isNull()) return;
    if (QSystemTrayIcon::isSystemTrayAvailable()) icon_.show();
  }

  QMenu menu_;
  QSystemTrayIcon icon_;
  bool removed_ = false;
  std::function<void()> clicked_;
  std::function<void(const std::string&)> chosen_;
};

}  // namespace

std::unique_ptr<Tray> MakeSystemTray() {
  return std::make_unique<SystemTray>();
}

}  // namespace platform::tray
