#pragma once
// Builds the sniffing dispatcher from the "sniffer" section in the form the tunnel uses.
#include <memory>
#include <utility>

#include "common/errors/errors.h"
#include "config/tun_sniffer.h"
#include "tunnel/services.h"

namespace tarsel::hub::executor {

// Never null: on a bad section, a disabled sniffer with the error.
std::pair<std::shared_ptr<tunnel::Sniffer>, Error> NewTunnelSniffer(
    const config::SnifferConfig& section);

}  // namespace tarsel::hub::executor
