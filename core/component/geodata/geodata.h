#pragma once
// Making the geodata files present before rules use them. A missing file is downloaded; a file
// that does not open is replaced by a fresh download. Every download goes to a temporary file
// beside the target, needs a 2xx status and must open as the database it replaces before it is
// renamed into place: a bad download never creates or replaces a file.
#include <functional>
#include <string>

#include "common/errors/errors.h"

namespace tarsel::component::geodata {

// "geodata-mode": GeoIP data from GeoIP.dat (on) or from the country database (off, the
// default). Read at every use.
void SetGeodataMode(bool on);
bool GeodataMode();

// The country database (in database mode) and the ASN database, checked once per run.
Error InitGeoIP();
Error InitASN();
// Whether the matching init function has run in this process.
bool GeoIpEnable();
bool ASNEnable();

// Downloads `url` and puts it at `path` once `verify` accepts the downloaded file.
Error DownloadVerified(const std::string& url, const std::string& path,
                       const std::function<Error(const std::string& temp_path)>& verify);

}  // namespace tarsel::component::geodata
