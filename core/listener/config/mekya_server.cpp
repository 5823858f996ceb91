#include "listener/config/mekya_server.h"

namespace tarsel::listener::config {

namespace structure = common::structure;

const structure::FieldTable& MekyaConfig::StructureFields() {
  using C = MekyaConfig;
  using structure::Field;
  static const structure::FieldTable t = {
      Field("Enable", &C::Enable, R"(inbound:"enable,omitempty")"),
      Field("URL", &C::URL, R"(inbound:"url,omitempty")"),
      Field("H2PoolSize", &C::H2PoolSize, R"(inbound:"h2-pool-size,omitempty")"),
      Field("MaxWriteDelay", &C::MaxWriteDelay, R"(inbound:"max-write-delay,omitempty")"),
      Field("MaxRequestSize", &C::MaxRequestSize, R"(inbound:"max-request-size,omitempty")"),
      Field("PollingIntervalInitial", &C::PollingIntervalInitial,
            R"(inbound:"polling-interval-initial,omitempty")"),
      Field("MaxWriteSize", &C::MaxWriteSize, R"(inbound:"max-write-size,omitempty")"),
      Field("MaxWriteDurationMs", &C::MaxWriteDurationMs,
            R"(inbound:"max-write-duration-ms,omitempty")"),
      Field("MaxSimultaneousWriteConnection", &C::MaxSimultaneousWriteConnection,
            R"(inbound:"max-simultaneous-write-connection,omitempty")"),
      Field("PacketWritingBuffer", &C::PacketWritingBuffer,
            R"(inbound:"packet-writing-buffer,omitempty")"),
      Field("KCP", &C::KCP, R"(inbound:"kcp,omitempty")"),
  };
  return t;
}

void to_json(nlohmann::ordered_json& j, const MekyaConfig& o) {
  j = {{"Enable", o.Enable},
       {"URL", o.URL},
       {"H2PoolSize", o.H2PoolSize},
       {"MaxWriteDelay", o.MaxWriteDelay},
       {"MaxRequestSize", o.MaxRequestSize},
       {"PollingIntervalInitial", o.PollingIntervalInitial},
       {"MaxWriteSize", o.MaxWriteSize},
       {"MaxWriteDurationMs", o.MaxWriteDurationMs},
       {"MaxSimultaneousWriteConnection", o.MaxSimultaneousWriteConnection},
       {"PacketWritingBuffer", o.PacketWritingBuffer},
       {"KCP", o.KCP}};
}

}  // namespace tarsel::listener::config
