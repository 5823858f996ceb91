#pragma once

#include <functional>
#include <string>

#include "runner/host/method_messenger.h"

namespace nerovik::runner {

// The channel "nerovik/sysinfo": the application asks the runner for facts that no plug-in
// offers. Its one method, "gpuName", answers the primary display adapter's name (or the empty
// text); every other method is not implemented.
class SysInfoChannel {
 public:
  static constexpr char kName[] = "nerovik/sysinfo";

  // `primaryGpuName` is platform::gpu_info::PrimaryGpuName outside tests.
  SysInfoChannel(host::MethodMessenger& messenger, std::function<std::string()> primaryGpuName);
  ~SysInfoChannel();
  SysInfoChannel(const SysInfoChannel&) = delete;
  SysInfoChannel& operator=(const SysInfoChannel&) = delete;

 private:
  host::MethodMessenger& messenger_;
};

}  // namespace nerovik::runner
