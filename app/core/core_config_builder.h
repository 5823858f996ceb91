#pragma once

#include <QString>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/records/core_config.h"
#include "app/records/profile.h"

// The configuration the core gets with setupConfig: the current profile's subscription with the
// user's core settings written over it.
namespace nerovik::core {

// A subscription whose shape the builder cannot work with (a "tun", "profile", "hosts" or
// "rules" of the wrong kind); the profile is then not applied.
class CoreConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CoreConfigInputs {
  // The current profile; none: the core gets an empty configuration.
  std::optional<records::Profile> profile;
  // The user's core settings, TUN already set to what the core may run.
  records::DraylConfig settings;
  records::RouteMode routeMode = records::RouteMode::config;
  bool overrideDns = false;
  // A user script is current: the profile's rule override is then not used.
  bool userScriptCurrent = false;
  // The profile's own providers directory ("<home>/profiles/providers/<id>").
  QString providersDir;
  // The secret of the core's REST controller ("secret"); a subscription's own is replaced.
  std::string controllerSecret;
};

// "<providersDir>/<kind>/<MD5 of the url, 32 lower-case hex digits>"; kind is "proxies" or
// "rules".
QString providerFilePath(const QString& providersDir, const QString& kind, const std::string& url);

// Builds the engine configuration from the profile's configuration map. A subscription cannot
// open listeners or controllers of its own: its "listeners", "tunnels" and "external-controller-*"
// keys are dropped, and a "file" provider whose path leads outside the profile's providers
// directory is dropped. Also makes the subscription's server names known to the log redactor.
// Throws CoreConfigError for a subscription of unusable shape.
records::Json buildCoreConfig(records::Json profileConfig, const CoreConfigInputs& inputs);

}  // namespace nerovik::core
