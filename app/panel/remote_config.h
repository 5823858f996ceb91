#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <nlohmann/json_fwd.hpp>

#include "app/panel/pay_switch.h"
#include "app/panel/route_config.h"

namespace nerovik::panel {

using TextMap = std::map<QString, QString>;

struct ChatConfig {
  QString baseUrl;
  QString websiteToken;
  bool operator==(const ChatConfig&) const = default;
};

// The client release the bootstrap configuration announces; the maps are keyed by platform.
struct VersionInfo {
  QString latest;
  TextMap latests;
  QString minVersion;
  QString downloadUrl;
  TextMap downloadUrls;
  bool force = false;
  QString changelog;
  QString sha256;
  TextMap sha256s;
  bool operator==(const VersionInfo&) const = default;
};

// The verified bootstrap configuration: where the panel API and the subscriptions live, the
// current client version, support and chat, and how payment methods are shown.
struct RemoteConfig {
  QStringList apiBase;
  QStringList subBase;
  QString siteUrl;
  QString notice;
  QString supportUrl;
  ChatConfig chatwoot;
  VersionInfo version;
  QString updatedAt;
  RouteConfig officialSubscribe;
  std::map<int, PaySwitch> paySplit;
  QString selectedApiBaseField;  // "_selected_api_base"
  QString selectedSubBaseField;  // "_selected_sub_base"
  QString perfReportUrl;

  static RemoteConfig fromJson(const nlohmann::ordered_json& object);
  nlohmann::ordered_json toJson() const;

  // The selection, else the first base, else empty.
  QString selectedApiBase() const;
  QString selectedSubBase() const;

  bool operator==(const RemoteConfig&) const = default;
};

// The chat base used when the configuration names none.
inline constexpr const char* kDefaultChatBaseUrl = "https://chat.nerovik.app";

}  // namespace nerovik::panel
