#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

#include "app/runtime/with_timeout.h"

namespace nerovik::core {
class CoreClient;
}

namespace nerovik::profiles {

// Has the core check a configuration text: its error text (empty when valid), and whether it
// answered at all. A core that timed out or was lost has checked nothing.
using ConfigCheck =
    std::shared_ptr<std::function<QCoro::Task<runtime::Timed<std::string>>(std::string)>>;

// The check through the core's bridge request "validateConfig".
ConfigCheck coreConfigCheck(core::CoreClient& client);

}  // namespace nerovik::profiles
