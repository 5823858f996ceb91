/*
 * Wraps the core's configuration check in a shared callable, so that its users need not know the
 * core client.
 */
#include "app/profiles/config_check.h"

#include "app/core/core_api.h"

namespace nerovik::profiles {

// The callable keeps a reference to client, which must outlive its use.
ConfigCheck coreConfigCheck(core::CoreClient& client) {
  return std::make_shared<std::function<QCoro::Task<runtime::Timed<std::string>>(std::string)>>(
      [&client](std::string text) {
        return core::CoreApi(client).validateConfig(std::move(text));
      });
}

}  // namespace nerovik::profiles
