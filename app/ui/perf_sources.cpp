#include "app/ui/perf_sources.h"

#include <QCoreApplication>
#include <QSysInfo>

#include "app/ui/app_locale.h"
#include "app/ui/ui_app.h"

namespace nerovik::ui {

QString perfRouteLabel(records::AuthStatus status, records::NvTab tab, int stackDepth) {
  if (status != records::AuthStatus::loggedIn)
    return QString::fromStdString(records::EnumName(status));
  QString label = QString::fromStdString(records::EnumName(tab));
  if (stackDepth >= 2) label += QLatin1Char('+') + QString::number(stackDepth - 1);
  return label;
}

void attachPerfAppSources(UiApp& ui, std::function<bool()> connected, std::function<int()> lines) {
  auto facts = [&ui, connected = std::move(connected), lines = std::move(lines)] {
    PerfAppInfo info;
    info.version = QCoreApplication::applicationVersion();
#ifdef Q_OS_WIN
    info.platform = QStringLiteral("windows");
#else
    info.platform = QStringLiteral("linux");
#endif
    info.osVersion = QSysInfo::productVersion();
    info.locale = isChineseUi() ? QStringLiteral("zh") : QStringLiteral("en");
    info.connected = connected && connected();
    info.lines = lines ? lines() : 0;
    info.dark = ui.theme()->dark();
    return info;
  };
  auto route = [&ui] {
    const int status = ui.session()->property("authStatus").toInt();
    const int known = static_cast<int>(records::EnumInfoOf(records::AuthStatus{}).names().size());
    return perfRouteLabel(status >= 0 && status < known ? static_cast<records::AuthStatus>(status)
                                                        : records::AuthStatus::unknown,
                          ui.tabs()->current(), ui.tabs()->stackDepth());
  };
  ui.perf()->setSources(std::move(facts), std::move(route));
}

}  // namespace nerovik::ui
