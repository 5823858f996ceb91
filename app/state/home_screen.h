#pragma once

#include <qcoro/qcorotask.h>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/enums.h"
#include "app/records/record.h"
#include "app/records/settings.h"
#include "app/state/provider_records.h"

// The small values the home and lines screens derive from the app-wide state, and their layout
// measures. Pure functions, so the screens and the computed providers share one rule each.
namespace nerovik::state {

// What the connect button shows.
struct ConnectState {
  static constexpr const char* kName = "ConnectState";
  records::ConnStatus status = records::ConnStatus::off;
  bool connecting = false;
  bool notReady = true;
};
inline auto Fields(const ConnectState*) {
  using records::MakeField;
  return std::make_tuple(MakeField("status", &ConnectState::status),
                         MakeField("connecting", &ConnectState::connecting),
                         MakeField("notReady", &ConnectState::notReady));
}
inline bool operator==(const ConnectState& a, const ConnectState& b) {
  return records::ValueEquals(a, b);
}

ConnectState connectionState(const ConnectionInfo& info, bool connecting, bool ready);

// The quick-settings summary of the home page, the connect card and the Me page.
struct QuickSettings {
  static constexpr const char* kName = "QuickSettings";
  bool isGlobal = false;
  bool tunEnable = false;
  bool systemProxy = false;
  bool autoLaunch = false;
  records::ThemeMode themeMode = records::ThemeMode::system;
  std::optional<std::string> locale;
};
inline auto Fields(const QuickSettings*) {
  using records::MakeField;
  using Q = QuickSettings;
  return std::make_tuple(MakeField("isGlobal", &Q::isGlobal), MakeField("tunEnable", &Q::tunEnable),
                         MakeField("systemProxy", &Q::systemProxy),
                         MakeField("autoLaunch", &Q::autoLaunch),
                         MakeField("themeMode", &Q::themeMode), MakeField("locale", &Q::locale));
}
inline bool operator==(const QuickSettings& a, const QuickSettings& b) {
  return records::ValueEquals(a, b);
}

QuickSettings quickSettingsOf(const records::DraylConfig& patch,
                              const records::NetworkProps& network,
                              const records::AppSettingProps& app,
                              const records::ThemeProps& theme);

// True only when the latest notice is loaded and is not the one the user has seen last.
bool hasUnseenNotice(std::optional<std::int64_t> latestNoticeId,
                     std::optional<std::int64_t> seenNoticeId);

// The space kept below a scrolling page's content so the floating support button covers none
// of it.
double pageBottomSpace(bool wideLayout, bool canContactSupport, double bottomInset);

// How the home card splits the width it gets between the connect visual and the status.
struct HomeCardLayout {
  double visualWidth = 0;
  double remainingWidth = 0;  // what is left beside the visual
  bool sideBySide = false;
  double visualHeight = 0;
  double cardHeight = 0;
};
HomeCardLayout homeCardLayout(double width);

// One server of the panel's list; servers without a rate are left out of the rate map.
struct PanelServer {
  std::string name;
  std::optional<double> rate;
};

// The panel's server list (GET "/api/v1/user/server/fetch"); a failure throws.
class ServerList {
 public:
  virtual ~ServerList() = default;
  virtual QCoro::Task<std::vector<PanelServer>> fetchServers() = 0;
};

// Each server's rate by name: empty while signed out (nothing is asked) and on any failure.
QCoro::Task<std::map<std::string, double>> serverRates(bool loggedIn, ServerList& servers);

}  // namespace nerovik::state
