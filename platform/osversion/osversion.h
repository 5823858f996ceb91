#pragma once
// The operating system's version query: major, minor and build number.
//
// On Windows this is the kernel's own version record (not the compatibility-shimmed one), so
// Windows 11 reports 10.0.22000 and up. On Linux it is the kernel release ("6.1.0-18-amd64"
// gives 6.1.0).
#include <cstdint>
#include <memory>

namespace nerovik::platform::osversion {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
};

class VersionQuery {
 public:
  virtual ~VersionQuery() = default;
  // All zero when the system does not answer.
  virtual Version Query() const = 0;
};

// The query of the system the process runs on.
std::unique_ptr<VersionQuery> NewSystemVersionQuery();

}  // namespace nerovik::platform::osversion
