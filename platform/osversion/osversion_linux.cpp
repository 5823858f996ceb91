/*
 * Reads the kernel release string through uname and turns its leading dotted numbers into a
 * version.
 */
#include <sys/utsname.h>

#include <cstdlib>

#include "platform/osversion/osversion.h"

namespace nerovik::platform::osversion {
namespace {

// Reads "6.1.0-18-amd64" as 6, 1, 0; stops at the first part that is not a number.
Version ParseRelease(const char* release) {
  // Parts that are not reached stay 0: "5.15-generic" stops at the dash and gives 5, 15, 0.
  uint32_t parts[3] = {0, 0, 0};
  const char* p = release;
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 10);
    // strtoul leaves `end` at the start when it finds no digits.
    if (end == p) break;
    parts[i] = static_cast<uint32_t>(v);
    if (*end != '.') break;
    p = end + 1;
  }
  return Version{parts[0], parts[1], parts[2]};
}

class LinuxVersionQuery final : public VersionQuery {
 public:
  Version Query() const override {
    utsname name{};
    // A failed call gives the all-zero version.
    if (uname(&name) != 0) return {};
    return ParseRelease(name.release);
  }
};

}  // namespace

std::unique_ptr<VersionQuery> NewSystemVersionQuery() {
  return std::make_unique<LinuxVersionQuery>();
}

}  // namespace nerovik::platform::osversion
