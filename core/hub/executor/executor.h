#pragma once
// Applying a parsed configuration to the running engine, reading a configuration file, and
// shutting the engine down.
#include <memory>
#include <mutex>
#include <string>

#include "common/errors/result.h"
#include "config/config.h"

namespace tarsel::hub::executor {

// Held for the whole of an apply, so two applies never overlap. A caller that parses a
// configuration and applies it holds config::ParseLock() across both (it is taken before this
// one), so that no other parse runs between them or during the apply.
std::mutex& ApplyLock();

// Installs `cfg` in a fixed order while the tunnel admits nothing (suspend), then only the
// engine's own connections (inner, while providers load), then everything (running). Every
// step logs its own failure and the apply goes on. The result gathers the failures of the
// listeners and the TUN adapter (a port in use, a TUN that cannot be created) so that the
// caller can report them; it is empty when they all opened. Takes ApplyLock().
Error ApplyConfig(const config::Config& cfg, bool force);

// The file's bytes parsed as a configuration.
Result<std::unique_ptr<config::Config>> ParseWithPath(const std::string& path);
// The file's bytes; "configuration file %s is empty" for a file of zero length.
Result<std::string> readConfig(const std::string& path);

// Closes the TUN adapter, stores the fake-IP pools' state and logs the shutdown.
void Shutdown();

// Forces the selections saved in the cache file into the selectable groups of `proxies`.
void patchSelectGroup(const config::ProxyMap& proxies);

}  // namespace tarsel::hub::executor
