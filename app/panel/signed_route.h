#pragma once

#include <QString>
#include <QUrl>
#include <map>
#include <vector>

#include "app/panel/request_signer.h"
#include "app/panel/route_config.h"

namespace nerovik::panel {

class RemoteConfigService;

// One address of the signed route to try: a base and a path.
struct RouteCandidate {
  QString base;
  QString path;
  bool operator==(const RouteCandidate&) const = default;
};

// The route in force: the configuration's, with the built-in paths when it names none; a route
// the configuration switched off explicitly is the disabled default.
RouteConfig currentRouteConfig(const RemoteConfigService& service);
// The built-in signer with the route's client id.
RequestSigner signerForRoute(const RemoteConfigService& service);
// The route is usable: enabled with a path, and the signer has a client id and a secret.
bool isSignedRouteActive(const RemoteConfigService& service);
// Every base (the route's, else the configuration's subscription and API bases and the built-in
// ones) with every path, in order or shuffled; each base, path and host is made known to the
// log redactor.
std::vector<RouteCandidate> routeBases(const RemoteConfigService& service);
// base + path with the single query parameter "token"; throws shell::FormatError when the two do
// not form an address.
QUrl buildSubscribeUri(const RouteCandidate& candidate, const QString& token);

// A host of the panel (known, an API base, the selected subscription base or a route base).
bool isAllowedHost(const RemoteConfigService& service, const QString& host);
// For a download from an allowed host: "X-Client" (https only, when the build has one) and
// "User-Agent" = `defaultUserAgent`; nothing at all for another host.
std::map<QString, QString> panelRequestHeaders(const RemoteConfigService& service, const QUrl& url,
                                               const QString& defaultUserAgent);

}  // namespace nerovik::panel
