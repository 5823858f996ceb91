#pragma once
// Handing the general settings to the parts that use them, and reading them back.
#include "config/general.h"
#include "tunnel/mode.h"

namespace tarsel::hub::executor {

// Hands every general setting to its owner; with `log_changes`, logs "Use tcp concurrent" and
// "Use routing mark: %#x".
void updateGeneral(const config::General& general, bool log_changes);

// The general settings as the engine runs them now.
config::General GetGeneral();
// Records the TUN settings handed to the TUN adapter outside an apply (a controller patch), so
// that GetGeneral reports them.
void StoreTun(const config::Tun& tun);

// The tunnel's forms of the configured modes, and back (the configuration's own).
using config::FromTunnel;
using config::ToTunnel;

// Makes the configuration parser's live settings (temporary updates while parsing, and the
// apply's update) go through updateGeneral and GetGeneral. Done once at start.
void InstallLiveGeneral();

}  // namespace tarsel::hub::executor
