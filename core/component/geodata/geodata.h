#pragma once
// Making the geodata files present before rules use them. A missing file is downloaded; a file
// that does not open is replaced by a fresh download. Every download goes to a temporary file
// beside the target, needs a 2xx status and must open as the database it replaces before it is
// renamed into place: a bad download never creates or replaces a file.
#include <functional>
#include <string>

#include "common/errors/errors.h"
#include "common/errors/result.h"
#include "component/geodata/router/matchers.h"

namespace tarsel::component::geodata {

// "geodata-mode": GeoIP data from GeoIP.dat (on) or from the country database (off, the
// default). Read at every use.
void SetGeodataMode(bool on);
bool GeodataMode();

// "geodata-loader": "memc" is stored as "memconservative" (the default).
void SetLoader(const std::string& name);
// "geosite-matcher": "mph" for "mph" or "hybrid", else "succinct" (the default).
void SetSiteMatcher(const std::string& name);

// Makes the data file present and valid, checked once per run: GeoSite.dat; GeoIP.dat in
// geodata mode or the country database otherwise; the ASN database.
Error InitGeoSite();
Error InitGeoIP();
Error InitASN();
bool GeoSiteEnable();
// Whether the matching init function has run in this process.
bool GeoIpEnable();
bool ASNEnable();

// The matcher of a GeoSite code ("!" negates, "@attr" keeps records with that attribute) or
// of a GeoIP code, loaded once per code and cached until the caches are cleared.
Result<router::DomainMatcherPtr> LoadGeoSiteMatcher(const std::string& code);
Result<router::IPMatcherPtr> LoadGeoIPMatcher(const std::string& code);
void ClearGeoSiteCache();
void ClearGeoIPCache();
// Loads "CN" from the current GeoSite or GeoIP file name; "not support name" otherwise.
Error Verify(const std::string& name);

// Downloads `url` and puts it at `path` once `verify` accepts the downloaded file.
Error DownloadVerified(const std::string& url, const std::string& path,
                       const std::function<Error(const std::string& temp_path)>& verify);

}  // namespace tarsel::component::geodata
