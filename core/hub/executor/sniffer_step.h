#pragma once
// Builds the sniffing dispatcher from the "sniffer" section.
#include <memory>
#include <utility>

#include "common/errors/errors.h"
#include "component/sniffer/dispatcher.h"
#include "config/tun_sniffer.h"

namespace tarsel::hub::executor {

// Never null: on a bad section, a disabled sniffer with the error.
std::pair<std::shared_ptr<component::sniffer::Dispatcher>, Error> NewSnifferDispatcher(
    const config::SnifferConfig& section);

}  // namespace tarsel::hub::executor
