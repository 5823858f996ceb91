#include "hub/executor/engine_setup.h"

#include "adapter/outbound/register.h"
#include "component/memory/memory.h"
#include "hub/executor/general.h"
#include "tunnel/statistic/manager.h"

namespace tarsel::hub::executor {

void SetupEngine() {
  adapter::outbound::RegisterProxyTypes();
  InstallLiveGeneral();
  tunnel::statistic::DefaultManager().SetMemoryReader([](int pid) -> Result<uint64_t> {
    Result<component::memory::MemoryInfoStat> info = component::memory::GetMemoryInfo(pid);
    if (!info) return info.error();
    return info->RSS;
  });
}

}  // namespace tarsel::hub::executor
