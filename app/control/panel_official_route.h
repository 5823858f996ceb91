#pragma once

#include <QString>
#include <functional>

#include "app/panel/panel_fwd.h"
#include "app/profiles/subscription_download.h"

namespace nerovik::control {

// The panel's signed subscription route as the official download asks for it: the route of
// the bootstrap configuration in force, signed by this build's signer.
class PanelOfficialRoute final : public profiles::OfficialRoute {
 public:
  // `appVersion` gives the running application's version.
  PanelOfficialRoute(const panel::RemoteConfigService& service, std::function<QString()> appVersion)
      : service_(service), appVersion_(std::move(appVersion)) {}

  bool isActive() const override;
  bool clientTooOld() const override;
  std::vector<profiles::RouteCandidate> candidates() const override;
  QNetworkRequest signedRequest(const profiles::RouteCandidate& candidate,
                                const QString& token) const override;

 private:
  const panel::RemoteConfigService& service_;
  std::function<QString()> appVersion_;
};

}  // namespace nerovik::control
