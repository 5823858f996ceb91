#include "app/desktop/tray_menu.h"

#include <QString>
#include <exception>

#include "app/core/groups.h"
#include "app/lines/recent_tray_lines.h"
#include "platform/tray/tray.h"

namespace nerovik::desktop {
namespace {

using ::platform::tray::MenuEntry;

constexpr const char* kLinePrefix = "line:";

bool isEnglish(const state::TrayState& state) {
  return state.locale && state.locale->rfind("en", 0) == 0;
}

std::string pick(const state::TrayState& state, const char* chinese, const char* english) {
  return isEnglish(state) ? english : chinese;
}

MenuEntry entry(MenuEntry::Kind kind, std::string id, std::string label, bool checked = false) {
  MenuEntry made;
  made.kind = kind;
  made.id = std::move(id);
  made.label = std::move(label);
  made.checked = checked;
  return made;
}

// The lines of the current group and the one in use; none in direct mode.
struct CurrentLines {
  std::vector<std::string> names;
  std::string current;
};

CurrentLines currentLines(const state::TrayState& state) {
  CurrentLines lines;
  const auto group = core::currentGroup(state.mode, state.groups);
  if (!group) return lines;
  for (const auto& member : group->all)
    lines.names.push_back(member.name);
  lines.current = core::currentLineOf(*group, state.selectedMap).value_or("");
  return lines;
}

}  // namespace

std::optional<std::string> planLine(const panel::UserSubscription& subscription,
                                    const PlanFigures& figures, bool english) {
  if (subscription.planId < 1) return std::nullopt;
  const auto text = [english](const std::string& chinese, const std::string& inEnglish) {
    return english ? inEnglish : chinese;
  };
  std::string expiry = text("长期有效", "No expiry");
  if (subscription.expiredAt) {
    const std::string days = std::to_string(figures.daysUntil(*subscription.expiredAt));
    expiry = text("剩余 " + days + " 天", days + " days left");
  }
  std::string traffic = text("流量不限", "Unlimited traffic");
  if (subscription.transferEnable > 0) {
    const auto [number, unit] = figures.formatBytes(figures.remainingTraffic(subscription));
    traffic = text("剩余流量 " + number + " " + unit, number + " " + unit + " left");
  }
  return expiry + " · " + traffic;
}

std::string cutTooltip(const std::string& text, std::size_t most) {
  const QString whole = QString::fromStdString(text);
  if (static_cast<std::size_t>(whole.size()) <= most) return text;
  return (whole.left(static_cast<qsizetype>(most) - 1) + QStringLiteral("…")).toStdString();
}

DesktopTrayMenu::DesktopTrayMenu(Parts parts) : parts_(std::move(parts)) {
  parts_.tray.OnClicked([this] {
    if (!disposed_) parts_.showWindow();
  });
  parts_.tray.OnMenuChosen([this](const std::string& id) {
    if (!disposed_) onChosen(id);
  });
  recentFollow_ = parts_.recentLines.onChanged([this] { refresh(); });
}

void DesktopTrayMenu::update(const state::TrayState& state, state::AppProviders&) {
  update(state);
}

void DesktopTrayMenu::update(const state::TrayState& state) {
  if (disposed_) return;
  latest_ = state;
  if (busy_) {
    again_ = true;  // the running loop picks up the newest state
    return;
  }
  busy_ = true;
  while (latest_ && !disposed_) {
    again_ = false;
    const state::TrayState current = *latest_;
    try {
      rebuild(current);
    } catch (const std::exception& error) {
      parts_.log(std::string("tray update failed: ") + error.what());
    }
    if (!again_) break;
  }
  busy_ = false;
}

void DesktopTrayMenu::refresh() {
  if (latest_) update(*latest_);
}

void DesktopTrayMenu::destroy() {
  disposed_ = true;
  latest_.reset();
  try {
    parts_.tray.Remove();
  } catch (const std::exception&) {
    // Gone either way for the app.
  }
}

void DesktopTrayMenu::rebuild(const state::TrayState& state) {
  std::string tooltip =
      std::string("Nerovik · ") +
      (state.isStart ? pick(state, "已连接", "Connected") : pick(state, "未连接", "Disconnected"));
  CurrentLines lines;
  std::vector<std::string> recent;
  bool support = false;
  try {
    if (parts_.signedIn && parts_.signedIn()) {
      lines = currentLines(state);
      if (!lines.current.empty())
        tooltip += "\n" + pick(state, "线路", "Line") + ": " + lines.current;
      for (const auto& name : parts_.recentLines.load())
        for (const auto& line : lines.names)
          if (line == name) recent.push_back(name);
    }
    if (parts_.signedIn && parts_.signedIn() && parts_.subscription &&
        parts_.planFigures.complete())
      if (const auto subscription = parts_.subscription())
        if (const auto line = planLine(*subscription, parts_.planFigures, isEnglish(state)))
          tooltip += "\n" + *line;
    support = parts_.supportOffered && parts_.supportOffered();
  } catch (const std::exception&) {
    // The account or the configuration could not be read: this rebuild shows what was made
    // before the error, and no support entry.
  }

  if (disposed_) return;
  parts_.tray.SetIcon(parts_.iconFile);
  parts_.tray.SetTooltip(cutTooltip(tooltip, kTooltipMost));
  auto menu = menuFor(state, recent, lines.current, support);
  if (disposed_) return;
  parts_.tray.SetMenu(menu);
}

std::vector<MenuEntry> DesktopTrayMenu::menuFor(const state::TrayState& state,
                                                const std::vector<std::string>& lines,
                                                const std::string& current, bool support) const {
  using Kind = MenuEntry::Kind;
  std::vector<MenuEntry> menu;
  menu.push_back(entry(Kind::normal, "show", pick(state, "显示", "Show")));
  menu.push_back(entry(
      Kind::normal, "connect",
      state.isStart ? pick(state, "断开连接", "Disconnect") : pick(state, "连接", "Connect")));
  if (!lines.empty()) {
    auto recent = entry(Kind::submenu, "", pick(state, "最近使用的线路", "Recent lines"));
    for (const auto& line : lines)
      recent.children.push_back(entry(Kind::checkbox, kLinePrefix + line, line, line == current));
    menu.push_back(std::move(recent));
  }
  menu.push_back(entry(Kind::separator, "", ""));
  menu.push_back(entry(Kind::checkbox, "mode.rule", pick(state, "规则模式", "Rule mode"),
                       state.mode == records::Mode::rule));
  menu.push_back(entry(Kind::checkbox, "mode.global", pick(state, "全局模式", "Global mode"),
                       state.mode == records::Mode::global));
  menu.push_back(entry(Kind::separator, "", ""));
  if (support) menu.push_back(entry(Kind::normal, "support", pick(state, "客服", "Support")));
  menu.push_back(entry(Kind::normal, "exit", pick(state, "退出", "Exit")));
  return menu;
}

void DesktopTrayMenu::onChosen(const std::string& id) {
  if (id == "show") {
    parts_.showWindow();
  } else if (id == "connect") {
    connectEntry();
  } else if (id == "mode.rule") {
    parts_.setMode(records::Mode::rule);
  } else if (id == "mode.global") {
    parts_.setMode(records::Mode::global);
  } else if (id == "support") {
    parts_.showWindow();
    if (parts_.contactSupport) parts_.contactSupport();
  } else if (id == "exit") {
    parts_.exit();
  } else if (id.rfind(kLinePrefix, 0) == 0) {
    switchToLine(id.substr(std::string(kLinePrefix).size()));
  }
}

void DesktopTrayMenu::switchToLine(const std::string& name) {
  if (latest_ && currentLines(*latest_).current == name) return;
  // Remembered first: whoever follows the selection reads the recent lines with it.
  parts_.recentLines.remember(name);
  parts_.selectLine(name);
}

QCoro::Task<> DesktopTrayMenu::connectEntry() {
  std::optional<std::string> refusal;
  try {
    auto toggling = parts_.toggleConnection();
    refusal = co_await std::move(toggling);
  } catch (const std::exception& error) {
    refusal = error.what();
  }
  if (!refusal || refusal->empty()) co_return;
  parts_.showWindow();
  parts_.showMessage(*refusal);
}

}  // namespace nerovik::desktop
