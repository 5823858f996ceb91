#pragma once
// Checks that a downloaded GeoIP or GeoSite list can be read and holds a given entry. Both are
// protocol-buffer lists whose entries start with their code (field 1).
#include <string_view>

#include "common/errors/errors.h"

namespace tarsel::component::updater {

// "country %s not found" when no entry of the GeoIP list has the code (compared without case).
Error CheckGeoIPList(std::string_view bytes, std::string_view code);
// "list %s not found" when no entry of the GeoSite list has the code.
Error CheckGeoSiteList(std::string_view bytes, std::string_view code);

}  // namespace tarsel::component::updater
