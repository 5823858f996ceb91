/*
 * Adapts the panel's signed route to the interface the subscription download uses. Each call reads
 * the service afresh, so a newly adopted configuration takes effect on the next call.
 */
#include "app/control/panel_official_route.h"

#include "app/panel/signed_route.h"
#include "app/panel/version_compare.h"

namespace nerovik::control {

bool PanelOfficialRoute::isActive() const {
  return panel::isSignedRouteActive(service_);
}

bool PanelOfficialRoute::clientTooOld() const {
  const QString minimum = panel::currentRouteConfig(service_).minVersion;
  // An empty minimum turns the check off, and a version comparing equal to the minimum still
  // passes.
  return !minimum.isEmpty() && panel::compareVersions(appVersion_(), minimum) < 0;
}

std::vector<profiles::RouteCandidate> PanelOfficialRoute::candidates() const {
  std::vector<profiles::RouteCandidate> list;
  for (const panel::RouteCandidate& candidate : panel::routeBases(service_))
    list.push_back(profiles::RouteCandidate{candidate.base, candidate.path});
  return list;
}

QNetworkRequest PanelOfficialRoute::signedRequest(const profiles::RouteCandidate& candidate,
                                                  const QString& token) const {
  const QUrl url = panel::buildSubscribeUri({candidate.base, candidate.path}, token);
  QNetworkRequest request(url);
  // Takes the path from the finished URL, not from the candidate, so the signature headers match
  // what buildSubscribeUri produced.
  const auto headers = panel::signerForRoute(service_).headers(url.path(), token);
  for (const auto& [name, value] : headers)
    request.setRawHeader(name.toUtf8(), value.toUtf8());
  return request;
}

}  // namespace nerovik::control
