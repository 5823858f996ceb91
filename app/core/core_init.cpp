#include "app/core/core_init.h"

namespace nerovik::core {

QCoro::Task<> initCoreIfNeeded(CoreApi& api, CoreInitInputs inputs,
                               std::function<void()> copyGeoAssets) {
  // (Awaited apart from the test: g++ 12 mishandles a co_await inside a condition.)
  const bool initialised = co_await api.getIsInit();
  if (initialised) co_return;
  if (copyGeoAssets) copyGeoAssets();
  if (inputs.openLogs) {
    api.startLog();
  } else {
    api.stopLog();
  }
  co_await api.initDrayl(inputs.initParams);
  co_await api.setState(inputs.state);
}

}  // namespace nerovik::core
