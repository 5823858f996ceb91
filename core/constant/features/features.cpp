#include "constant/features/features.h"

#include "platform/osversion/osversion.h"

namespace tarsel::constant::features {
namespace {

const nerovik::platform::osversion::Version& Os() {
  static const auto version = nerovik::platform::osversion::NewSystemVersionQuery()->Query();
  return version;
}

}  // namespace

const std::string& BuildArmVariant() {
  static const std::string variant;
  return variant;
}

const std::string& BuildMipsVariant() {
  static const std::string variant;
  return variant;
}

const std::string& BuildAmd64Variant() {
#if defined(__x86_64__) || defined(_M_X64)
  static const std::string variant = "v1";
#else
  static const std::string variant;
#endif
  return variant;
}

uint32_t OsMajorVersion() {
  return Os().major;
}
uint32_t OsMinorVersion() {
  return Os().minor;
}
uint32_t OsBuildNumber() {
  return Os().build;
}

}  // namespace tarsel::constant::features
