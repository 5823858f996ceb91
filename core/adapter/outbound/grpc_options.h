#pragma once
// GrpcOptions: the "grpc-opts" record of the adapters that can carry their stream in gRPC calls.
#include <string>

#include "common/structure/decoder.h"

namespace tarsel::adapter::outbound {

struct GrpcOptions {
  std::string GrpcServiceName;
  std::string GrpcUserAgent;
  int PingInterval = 0;
  int MaxConnections = 0;
  int MinStreams = 0;
  int MaxStreams = 0;

  static const common::structure::FieldTable& StructureFields();
};

}  // namespace tarsel::adapter::outbound
