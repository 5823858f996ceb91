#include "app/ui/system_theme.h"

#include <QMetaObject>
#include <QPointer>

#include "app/ui/ui_theme.h"

namespace nerovik::ui {

SystemThemeFollower::SystemThemeFollower(
    std::unique_ptr<::platform::color_scheme::SchemeSource> source, UiTheme& theme)
    : source_(std::move(source)) {
  using ::platform::color_scheme::Scheme;
  theme.setSystemDark(source_->Current() == Scheme::dark);
  QPointer<UiTheme> target(&theme);
  // Windows reports from a watcher thread: the theme changes on its own (GUI) thread.
  source_->Watch([target](Scheme scheme) {
    if (!target) return;
    QMetaObject::invokeMethod(
        target.data(),
        [target, scheme] {
          if (target) target->setSystemDark(scheme == Scheme::dark);
        },
        Qt::AutoConnection);
  });
}

}  // namespace nerovik::ui
