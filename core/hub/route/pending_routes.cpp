/*
 * Gives route registration functions empty bodies: a call links but adds no route. A program can
 * hold only one definition of each, this one or another.
 */
#include "hub/route/routes.h"

namespace tarsel::hub::route {
void configRouter(Router&) {}
void proxyRouter(Router&) {}
void groupRouter(Router&) {}
void ruleRouter(Router&) {}
void connectionRouter(Router&) {}
void providerRouters(Router&) {}
void cacheRouter(Router&) {}
void dnsRouter(Router&) {}
void storageRouter(Router&) {}
void restartRouter(Router&) {}
void upgradeRouter(Router&) {}
void debugRouter(Router&) {}
void uiRoutes(Router&, const std::string&) {}
void dohRoute(Router&, const std::string&) {}
}  // namespace tarsel::hub::route
