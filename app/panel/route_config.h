#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>

namespace nerovik::panel {

enum class RouteStrategy { ordered, random };

// The signed route of the official subscription as the bootstrap configuration gives it
// ("official_subscribe"): the bases and paths to try and the client id to sign with.
struct RouteConfig {
  bool enabled = false;
  QString clientId;
  QStringList paths;
  QStringList bases;
  RouteStrategy strategy = RouteStrategy::ordered;
  QString minVersion;

  // Anything but an object gives the default (disabled) route.
  static RouteConfig fromJson(const nlohmann::ordered_json& value);
  nlohmann::ordered_json toJson() const;

  bool operator==(const RouteConfig&) const = default;
};

}  // namespace nerovik::panel
