#include "runner/window/sys_info_channel.h"

#include <QString>

namespace nerovik::runner {

SysInfoChannel::SysInfoChannel(host::MethodMessenger& messenger,
                               std::function<std::string()> primaryGpuName)
    : messenger_(messenger) {
  messenger_.SetHandler(kName, [primaryGpuName = std::move(primaryGpuName)](
                                   const host::MethodCall& call, host::ReplySink reply) {
    if (call.method == "gpuName") {
      reply(host::MethodReply::Success(QString::fromStdString(primaryGpuName())));
    } else {
      reply(host::MethodReply::NotImplemented());
    }
  });
}

SysInfoChannel::~SysInfoChannel() {
  messenger_.SetHandler(kName, nullptr);
}

}  // namespace nerovik::runner
