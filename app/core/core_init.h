#pragma once

#include <qcoro/qcorotask.h>
#include <functional>

#include "app/core/core_api.h"

namespace nerovik::core {

// What a fresh core is given when it reports itself uninitialised.
struct CoreInitInputs {
  bool openLogs = false;
  records::InitParams initParams;
  records::CoreState state;
};

// The core-link steps of initialising a started core: ask getIsInit; when the core is not
// initialised, copy the geodata files (`copyGeoAssets`), open or close its log subscription,
// then initDrayl and setState (their answers are not used). Applying the current profile
// follows, by the caller.
QCoro::Task<> initCoreIfNeeded(CoreApi& api, CoreInitInputs inputs,
                               std::function<void()> copyGeoAssets);

}  // namespace nerovik::core
