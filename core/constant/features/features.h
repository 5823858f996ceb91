#pragma once
// Facts recorded once when the process starts and only read afterwards: the processor
// variant the build targets and the operating system's version.
#include <cstdint>
#include <string>

namespace tarsel::constant::features {

// Processor-variant settings of the build; empty unless the build records one. The x86-64
// build records "v1" (the core updater puts it into the name of the archive it fetches).
const std::string& BuildArmVariant();
const std::string& BuildMipsVariant();
const std::string& BuildAmd64Variant();

// The operating system's version query (Windows: major, minor, build number; Linux: the
// kernel release). Zero when the system did not answer.
uint32_t OsMajorVersion();
uint32_t OsMinorVersion();
uint32_t OsBuildNumber();

}  // namespace tarsel::constant::features
