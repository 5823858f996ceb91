#pragma once
// The two process-wide settings of the engine's downloads, written when a configuration is
// applied ("global-ua", "etag-support") and read at every request.
#include <string>

namespace tarsel::component::http {

// The User-Agent sent when a request names none; "drayl.oskel/1.10.0" until set.
std::string UA();
void SetUA(std::string ua);

// Whether downloads use and store ETags; on until set.
bool ETag();
void SetETag(bool on);

}  // namespace tarsel::component::http
