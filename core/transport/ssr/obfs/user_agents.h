#pragma once
// The browser identities the HTTP obfuscations present: 250 desktop and mobile Chrome values.
#include <string>
#include <vector>

namespace tarsel::transport::ssr::obfs {

const std::vector<std::string>& UserAgents();

}  // namespace tarsel::transport::ssr::obfs
