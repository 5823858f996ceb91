#pragma once

#include <QProcessEnvironment>
#include <optional>

#include "app/panel/build_settings.h"

namespace nerovik::panel {

// A development panel named in the environment, read only by builds that are not releases
// (the app's entry reads it when NV_TEST_SEAMS is set):
//   NEROVIK_DEV_BOOTSTRAP_URL   where the bootstrap configuration is read; the origin of that
//                               address is also the API base tried after the configuration's
//   NEROVIK_DEV_BOOTSTRAP_KEY   the Ed25519 public key (base64) that the configuration's
//                               signature must verify with, as the build's key does
//   NEROVIK_DEV_SIGNING_SECRET  the signed subscription route's secret (optional)
//   NEROVIK_DEV_PAY_GATEWAY     payment gateways on this computer ("127.0.0.1:8081", comma
//                               separated) that the payment-link walk may reach; it refuses
//                               loopback and private addresses otherwise
// None when no bootstrap URL is set. Otherwise `build` with those in place; a missing key stays
// empty, so nothing verifies and no configuration is taken unsigned.
std::optional<BuildSettings> devPanelSettings(const BuildSettings& build,
                                              const QProcessEnvironment& environment);
// The endpoints ("host:port") of NEROVIK_DEV_PAY_GATEWAY; empty when it is unset.
QStringList devPayGateways(const QProcessEnvironment& environment);

}  // namespace nerovik::panel
