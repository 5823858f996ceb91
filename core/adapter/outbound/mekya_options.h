#pragma once
// MekyaOptions: the "mekya-opts" record of the VMess adapter, copied field by field into the
// mekya settings (its "kcp" record as "mkcp-opts" is).
#include <cstdint>
#include <string>

#include "adapter/outbound/mkcp_options.h"
#include "common/structure/decoder.h"
#include "transport/mekya/config.h"

namespace tarsel::adapter::outbound {

struct MekyaOptions {
  MKCPOptions KCP;
  std::string URL;
  int64_t H2PoolSize = 0;
  int64_t MaxWriteDelay = 0;
  int64_t MaxRequestSize = 0;
  int64_t PollingIntervalInitial = 0;
  int64_t MaxWriteSize = 0;
  int64_t MaxWriteDurationMs = 0;
  int64_t MaxSimultaneousWriteConnection = 0;
  int64_t PacketWritingBuffer = 0;

  static const common::structure::FieldTable& StructureFields();
  // With `default_url` when the record names none.
  transport::mekya::Config Config(const std::string& default_url) const;
};

}  // namespace tarsel::adapter::outbound
