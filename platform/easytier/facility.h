#pragma once
// The factory through which a build installs its EasyTier network client. This build installs
// none, so an EasyTier outbound fails its first use with NoFacilityError.
#include <functional>
#include <memory>

#include "platform/easytier/node.h"

namespace platform::easytier {

// Makes the host for one adapter, alive as long as `ctx`, calling back through `services`.
using HostFactory = std::function<nc::Task<Result<std::shared_ptr<Host>>>(
    ContextPtr ctx, tarsel::component::easytier::Services services)>;

// Replaces the installed factory; an empty one removes it.
void InstallHostFactory(HostFactory factory);
// The installed factory; empty when none is.
HostFactory InstalledHostFactory();

// "easytier outbound: no EasyTier node facility in this build"
extern const Error NoFacilityError;

}  // namespace platform::easytier
