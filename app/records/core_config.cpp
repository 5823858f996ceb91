/*
 * Converts core settings to and from the core's texts and builds the bridge payloads derived from
 * them. One table maps group types in both directions, so reading and writing share the same
 * spellings. UpdateParams::From assembles the live settings and passes the TUN part through
 * Tun::ForRouteMode.
 */
#include "app/records/core_config.h"

#include <QCryptographicHash>
#include <utility>

namespace nerovik::records {

Tun Tun::ForRouteMode(RouteMode) const {
  // Changes a copy, so the user's saved auto-route and addresses stay as they were.
  Tun result = *this;
  result.autoRoute = true;
  result.routeAddress.clear();
  return result;
}

namespace {

// Each group type's text in the core's configuration.
constexpr std::pair<GroupType, const char*> kConfigGroupTypes[] = {
    {GroupType::Selector, "select"},   {GroupType::URLTest, "url-test"},
    {GroupType::Fallback, "fallback"}, {GroupType::LoadBalance, "load-balance"},
    {GroupType::Relay, "relay"},
};

}  // namespace

// Matching is exact and case-sensitive: "url-test" is read, "URLTest" fails.
ProxyGroupType ProxyGroupType::fromJson(const Json& value) {
  if (!value.is_string()) FailRead("expected a group type text");
  const std::string text = value.get<std::string>();
  for (const auto& [type, name] : kConfigGroupTypes)
    if (text == name) return {type};
  FailRead("unknown group type " + value.dump());
}

Json ProxyGroupType::toJson() const {
  for (const auto& [type, name] : kConfigGroupTypes)
    if (type == value) return name;
  // Reached only for a value that is not in the table.
  return "select";
}

void ReadValue(const Json& value, FindProcessMode& out) {
  if (!value.is_string()) FailRead("expected a text");
  // Only a value that is not text fails; an unknown word is accepted.
  out = value.get<std::string>() == "off" ? FindProcessMode::off : FindProcessMode::always;
}

UpdateParams UpdateParams::From(const DraylConfig& config, RouteMode routeMode) {
  UpdateParams params;
  // The one field that can differ from the saved settings; the others are copied as they are.
  params.tun = config.tun.ForRouteMode(routeMode);
  params.mixedPort = config.mixedPort;
  params.allowLan = config.allowLan;
  params.findProcessMode = config.findProcessMode;
  params.mode = config.mode;
  params.logLevel = config.logLevel;
  params.ipv6 = config.ipv6;
  params.tcpConcurrent = config.tcpConcurrent;
  params.externalController = config.externalController;
  params.unifiedDelay = config.unifiedDelay;
  return params;
}

Json DelayTestRequest(const std::string& proxyName, const std::string& testUrl) {
  Json request = Json::object();
  request["proxy-name"] = proxyName;
  request["timeout"] = 5000;
  request["test-url"] = testUrl;
  return request;
}

std::string Sha256Hex(const std::string& text) {
  QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
  return digest.toHex().toStdString();
}

}  // namespace nerovik::records
