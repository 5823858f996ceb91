#pragma once
// Where a build installs its ZeroTier node: the outbound asks here at every start. A build
// without a node installs none, and the outbound then fails each dial with one clear text.
#include <memory>

#include "platform/zerotier/node.h"

namespace platform::zerotier {

// Replaces the installed facility (none: uninstalls it).
void InstallFacility(std::shared_ptr<Facility> facility);
// The installed facility, or none.
std::shared_ptr<Facility> InstalledFacility();

}  // namespace platform::zerotier
