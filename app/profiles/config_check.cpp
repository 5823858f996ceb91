#include "app/profiles/config_check.h"

#include "app/core/core_client.h"

namespace nerovik::profiles {

ConfigCheck coreConfigCheck(core::CoreClient& client) {
  // The client's own reply keeps the outcome that CoreApi::validateConfig folds into an empty
  // text; here a silent core must not pass for a valid configuration.
  return std::make_shared<std::function<QCoro::Task<runtime::Timed<std::string>>(std::string)>>(
      [&client](std::string text) {
        return client.invoke<std::string>(core::ActionMethod::validateConfig, std::move(text));
      });
}

}  // namespace nerovik::profiles
