#pragma once
// The geodata updaters: each downloads a fresh copy of one geodata file from its "geox-url",
// checks it, and only then puts it in place of the old file. A failed download or check
// leaves the old file in use.
#include "common/errors/errors.h"

namespace tarsel::component::updater {

Error UpdateMMDB();
Error UpdateASN();
Error UpdateGeoIp();
Error UpdateGeoSite();

// Updates every kind the running rules and filters have loaded, one task each; the first
// failure is the result. A second call while one runs fails at once with
// "GEO database is updating, skip".
Error UpdateGeoDatabases();

}  // namespace tarsel::component::updater
