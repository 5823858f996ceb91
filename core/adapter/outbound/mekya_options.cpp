#include "adapter/outbound/mekya_options.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;

const common::structure::FieldTable& MekyaOptions::StructureFields() {
  using O = MekyaOptions;
  static const common::structure::FieldTable t = {
      Field("KCP", &O::KCP, R"(proxy:"kcp,omitempty")"),
      Field("URL", &O::URL, R"(proxy:"url,omitempty")"),
      Field("H2PoolSize", &O::H2PoolSize, R"(proxy:"h2-pool-size,omitempty")"),
      Field("MaxWriteDelay", &O::MaxWriteDelay, R"(proxy:"max-write-delay,omitempty")"),
      Field("MaxRequestSize", &O::MaxRequestSize, R"(proxy:"max-request-size,omitempty")"),
      Field("PollingIntervalInitial", &O::PollingIntervalInitial,
            R"(proxy:"polling-interval-initial,omitempty")"),
      Field("MaxWriteSize", &O::MaxWriteSize, R"(proxy:"max-write-size,omitempty")"),
      Field("MaxWriteDurationMs", &O::MaxWriteDurationMs,
            R"(proxy:"max-write-duration-ms,omitempty")"),
      Field("MaxSimultaneousWriteConnection", &O::MaxSimultaneousWriteConnection,
            R"(proxy:"max-simultaneous-write-connection,omitempty")"),
      Field("PacketWritingBuffer", &O::PacketWritingBuffer,
            R"(proxy:"packet-writing-buffer,omitempty")"),
  };
  return t;
}

transport::mekya::Config MekyaOptions::Config(const std::string& default_url) const {
  transport::mekya::Config c;
  c.KCP = KCP.Config();
  c.URL = URL.empty() ? default_url : URL;
  c.H2PoolSize = H2PoolSize;
  c.MaxWriteDelay = MaxWriteDelay;
  c.MaxRequestSize = MaxRequestSize;
  c.PollingIntervalInitial = PollingIntervalInitial;
  c.MaxWriteSize = MaxWriteSize;
  c.MaxWriteDurationMs = MaxWriteDurationMs;
  c.MaxSimultaneousWriteConnection = MaxSimultaneousWriteConnection;
  c.PacketWritingBuffer = PacketWritingBuffer;
  return c;
}

}  // namespace tarsel::adapter::outbound
