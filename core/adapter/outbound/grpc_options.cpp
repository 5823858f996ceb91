#include "adapter/outbound/grpc_options.h"

namespace tarsel::adapter::outbound {

using common::structure::Field;

const common::structure::FieldTable& GrpcOptions::StructureFields() {
  static const common::structure::FieldTable t = {
      Field("GrpcServiceName", &GrpcOptions::GrpcServiceName,
            R"(proxy:"grpc-service-name,omitempty")"),
      Field("GrpcUserAgent", &GrpcOptions::GrpcUserAgent, R"(proxy:"grpc-user-agent,omitempty")"),
      Field("PingInterval", &GrpcOptions::PingInterval, R"(proxy:"ping-interval,omitempty")"),
      Field("MaxConnections", &GrpcOptions::MaxConnections, R"(proxy:"max-connections,omitempty")"),
      Field("MinStreams", &GrpcOptions::MinStreams, R"(proxy:"min-streams,omitempty")"),
      Field("MaxStreams", &GrpcOptions::MaxStreams, R"(proxy:"max-streams,omitempty")"),
  };
  return t;
}

}  // namespace tarsel::adapter::outbound
