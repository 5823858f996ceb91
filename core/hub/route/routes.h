#pragma once
// The route groups of the controller, each mounted on an endpoint's router.
#include "hub/route/router.h"

namespace tarsel::hub::route {

void helloRoutes(Router& r);
void streamRoutes(Router& r);
void configRouter(Router& r);
void proxyRouter(Router& r);
void groupRouter(Router& r);
void ruleRouter(Router& r);
void connectionRouter(Router& r);
void providerRouters(Router& r);
void cacheRouter(Router& r);
void dnsRouter(Router& r);
void storageRouter(Router& r);
void restartRouter(Router& r);
void debugRouter(Router& r);
void uiRoutes(Router& r, const std::string& ui_path);
void upgradeRouter(Router& r);
// POST /configs/geo and POST /upgrade/geo.
Task<void> updateGeoDatabases(Request& req, ResponseWriter& w);
// Without `guarded` (loopback and local endpoints) DNS clients need no secret.
void dohRoute(Router& r, const std::string& path, bool guarded);

}  // namespace tarsel::hub::route
