#include "hub/hub.h"

#include "constant/path.h"
#include "hub/executor/executor.h"
#include "hub/route/server.h"

namespace tarsel::hub {

route::Config ControllerConfig(const config::Config& cfg) {
  const config::Controller& c = cfg.Controller;
  route::Config out;
  out.Addr = c.ExternalController;
  out.TLSAddr = c.ExternalControllerTLS;
  out.UnixAddr = c.ExternalControllerUnix;
  out.PipeAddr = c.ExternalControllerPipe;
  out.RoutingMark = c.ExternalControllerRoutingMark;
  out.Secret = c.Secret;
  out.Certificate = cfg.TLS.Certificate;
  out.PrivateKey = cfg.TLS.PrivateKey;
  out.ClientAuthType = cfg.TLS.ClientAuthType;
  out.ClientAuthCert = cfg.TLS.ClientAuthCert;
  out.EchKey = cfg.TLS.EchKey;
  out.DohServer = c.ExternalDohServer;
  out.IsDebug = cfg.General.LogLevel.value == log::DEBUG;
  out.Cors.AllowOrigins = c.CorsAllowOrigins;
  out.Cors.AllowPrivateNetwork = c.CorsAllowPrivateNetwork;
  return out;
}

void applyRoute(const config::Config& cfg) {
  if (!cfg.Controller.ExternalUI.empty())
    route::SetUIPath(constant::GetPath().Resolve(cfg.Controller.ExternalUI));
  route::ReCreateServer(ControllerConfig(cfg));
}

Error ApplyConfig(const config::Config& cfg) {
  applyRoute(cfg);
  return executor::ApplyConfig(cfg, true);
}

}  // namespace tarsel::hub
